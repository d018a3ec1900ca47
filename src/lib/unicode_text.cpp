/*
 * Wraps ICU for case mapping and character properties, and counts scalar values with
 * decode_utf8_at, treating each byte it cannot decode as one scalar.
 */
#include "lib/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/text.h"

namespace kvl {

std::string lower_full(std::string_view text) {
  // Valid text is copied as it is; only invalid text pays for the lossy repair pass.
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  // The root locale: no Turkish or Lithuanian special cases.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_letter_or_number(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    Utf8Char ch = decode_utf8_at(text, i);
    // A byte that starts no valid sequence counts as one: 0xFF followed by C3 A9 counts 2.
    i += ch.length ? ch.length : 1;
  }
  return count;
}

std::string_view first_scalars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    Utf8Char ch = decode_utf8_at(text, i);
    i += ch.length ? ch.length : 1;
  }
  return text.substr(0, i);
}

}  // namespace kvl
