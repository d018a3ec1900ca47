// The line-union of two copies of one device log: every line of the local copy, then the hub
// copy's lines the local copy lacks. Device logs are append-only, so no line is ever lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl::ghsync {

// Split after each "\n" (a "\r" before it is dropped); text after the last "\n" is a line
// when it is not empty.
std::vector<std::string_view> text_lines(std::string_view text);

// Nothing but Unicode white space.
bool blank_line(std::string_view line);

// The non-blank lines of `local` in order (repeats kept), then each non-blank line of `hub`
// that neither `local` nor an earlier hub line holds; every line ends in "\n".
std::string merged_text(std::string_view local, std::string_view hub);

// `text` followed by the non-blank lines of `now` that `before` did not hold and `text` lacks,
// each once: lines another writer appended while `text` was being made.
std::string with_landed_lines(std::string_view text, std::string_view before,
                              std::string_view now);

}  // namespace kvl::ghsync
