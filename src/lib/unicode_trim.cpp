/*
 * Trims Unicode white space from both ends of UTF-8 text. It decodes forward from the start and
 * backward from the end, and each side stops at its first code point that is not white space or
 * cannot be decoded.
 */
#include "lib/unicode_trim.h"

#include <cstdint>

#include "lib/text.h"

namespace kvl {
namespace {

bool is_white_space(char32_t c) {
  // The code points of the Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::pair<char32_t, size_t> decode_at(std::string_view s, size_t pos) {
  Utf8Char ch = decode_utf8_at(s, pos);
  return {ch.code_point, ch.length};
}

// Start of the code point that ends at `end` (exclusive), or npos when none decodes there.
size_t start_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t pos = end - len;
    // Continuation bytes are stepped over until a lead byte appears, which counts only if its
    // sequence ends exactly at end: for "x" C2 A0, end 3 yields 1.
    if ((static_cast<uint8_t>(s[pos]) & 0xC0) == 0x80) continue;
    auto [c, got] = decode_at(s, pos);
    return got == len ? pos : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t pos = start_before(text, end);
    // pos < begin keeps the backward scan out of bytes the forward scan already trimmed.
    if (pos == std::string_view::npos || pos < begin) break;
    if (!is_white_space(decode_at(text, pos).first)) break;
    end = pos;
  }
  return text.substr(begin, end - begin);
}

size_t unicode_space_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  auto [c, len] = decode_at(text, pos);
  return len != 0 && is_white_space(c) ? len : 0;
}

}  // namespace kvl
