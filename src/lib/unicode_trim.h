// Trimming by the Unicode White_Space property, for text the user typed or pasted.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvl {

// Removes Unicode white space (ASCII blanks, NBSP, the U+2000 spaces, U+3000, line and
// paragraph separators, ...) from both ends. Bytes that are not valid UTF-8 are kept.
std::string_view trim_unicode_space(std::string_view text);

// Length of the white-space character starting at byte `pos`, or 0 when there is none.
size_t unicode_space_at(std::string_view text, size_t pos);

}  // namespace kvl
