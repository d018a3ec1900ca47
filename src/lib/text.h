// Small text helpers shared by every feature that talks to outside services.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Percent-encodes every byte except ASCII letters, digits and "-._~" (space is %20, never "+").
std::string percent_encode(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The code point starting at byte `pos` and its length in bytes; length 0 when the bytes there
// are not a valid UTF-8 sequence (overlong forms and surrogates included).
struct Utf8Char {
  char32_t code_point = 0;
  size_t length = 0;
};
Utf8Char decode_utf8_at(std::string_view text, size_t pos);

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view text);
// The size of utf8_lossy(text), found without making it.
size_t utf8_lossy_size(std::string_view text);
// Writes utf8_lossy(text), utf8_lossy_size(text) bytes, from `out`. The text may lie at the end
// of that room (the mended text grows, so it never overtakes a byte not yet read): a buffer is
// mended in place, with no second copy.
void utf8_lossy_to(std::string_view text, char* out);

// The standard reason phrase of an HTTP status ("Not Found"), or "" for an unknown code.
std::string_view http_reason_phrase(int status);

// Removes leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

}  // namespace kvl

namespace kvl {

// An HTTP status as error texts show it: "429 Too Many Requests", "599 <unknown status code>".
std::string http_status_text(long status);

// The first `count` Unicode scalar values of `text` (which must be valid UTF-8).
std::string_view utf8_prefix(std::string_view text, size_t count);

}  // namespace kvl
