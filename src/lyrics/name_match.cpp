#include "lyrics/name_match.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kvl::lyrics {
namespace {

bool keeps(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string normalize_name(std::string_view text) {
  // fromUTF8 turns each invalid sequence into U+FFFD, which is then a word break.
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Root locale: the same answer on every machine (no Turkish or Lithuanian tailoring).
  lower.toLower(icu::Locale::getRoot());

  icu::UnicodeString kept;
  bool pending_space = false;
  for (int32_t i = 0; i < lower.length();) {
    UChar32 c = lower.char32At(i);
    i += U16_LENGTH(c);
    if (!keeps(c)) {
      pending_space = !kept.isEmpty();
      continue;
    }
    if (pending_space) kept.append(static_cast<UChar>(u' '));
    pending_space = false;
    kept.append(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

bool names_match(std::string_view found, std::string_view wanted) {
  const std::string f = normalize_name(found);
  const std::string w = normalize_name(wanted);
  size_t words = 0;
  size_t hits = 0;
  size_t start = 0;
  while (start < w.size()) {
    size_t end = w.find(' ', start);
    if (end == std::string::npos) end = w.size();
    std::string_view word(w.data() + start, end - start);
    if (word.size() >= 2) {
      ++words;
      if (f.find(word) != std::string::npos) ++hits;
    }
    start = end + 1;
  }
  return words == 0 || 3 * hits >= 2 * words;
}

}  // namespace kvl::lyrics
