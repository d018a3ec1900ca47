// Unicode-aware pieces of text matching (ICU underneath): full lower-casing, letter-or-digit
// tests and counting in scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl {

// Full Unicode lower case (one character may become several: "İ" gives "i̇").
// Invalid UTF-8 is replaced with U+FFFD first.
std::string lower_full(std::string_view text);

// Alphabetic or Numeric in the Unicode sense: letters of every script, Hangul, CJK, digits.
bool is_letter_or_number(char32_t c);

// Number of Unicode scalar values (invalid bytes count one each).
size_t scalar_count(std::string_view text);

// The first `n` scalar values of `text` (all of it when shorter).
std::string_view first_scalars(std::string_view text, size_t n);

}  // namespace kvl
