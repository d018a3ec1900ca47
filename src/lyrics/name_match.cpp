#include "lyrics/name_match.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kvl::lyrics {
namespace {

bool keeps(UChar32 c) {
  if (c < 0) return false;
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
  // Full lower-case mapping straight over UTF-8 ("" is the root locale: the same answer on every
  // machine, no Turkish or Lithuanian tailoring). Invalid bytes pass through and become breaks.
  std::string lower;
  lower.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) lower.clear();

  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Invalid UTF-8 reads as a negative code point: a break, like U+FFFD.
    const bool kept =
        c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
                 : keeps(c);
    if (!kept) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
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
