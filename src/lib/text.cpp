/*
 * Byte-level text helpers built on one decoder. decode_utf8_at reads a single code point, and the
 * lossy and prefix functions step through text with it, treating each byte where it fails as one
 * unit. walk_utf8 splits text into runs of valid bytes and single invalid bytes, so sizing and
 * writing the lossy copy make identical decisions. Whole-text validation uses simdjson instead.
 * The remaining functions format text for URLs and error messages.
 */
#include "lib/text.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kvl {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each non-plain byte becomes three characters, hence three per byte reserved: space 0x20 gives
  // "%20", "/" 0x2F gives "%2F".
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Utf8Char decode_utf8_at(std::string_view text, size_t pos) {
  // byte() does no bounds check: pos must be below text.size(), and later bytes are read only
  // after the length test.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(pos);
  if (c < 0x80) return {c, 1};
  size_t len;
  uint32_t min;
  uint32_t cp;
  // The lead byte's top bits pick the length and the smallest code point that length may encode;
  // continuation bytes and bytes from 0xF8 up fall to the else.
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return {};
  }
  if (pos + len > text.size()) return {};
  for (size_t k = 1; k < len; ++k) {
    if ((byte(pos + k) & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, with
    // length 2.
    cp = (cp << 6) | (byte(pos + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past 0x10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {static_cast<char32_t>(cp), len};
}

bool is_valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls `valid(at, length)` for each run of valid bytes and `invalid()` for each invalid byte.
template <class Valid, class Invalid>
void walk_utf8(std::string_view text, Valid valid, Invalid invalid) {
  // run marks the start of the current valid stretch and moves past each invalid byte.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = decode_utf8_at(text, i).length;
    if (len == 0) {
      if (i > run) valid(run, i - run);
      invalid();
      // Only one byte is skipped on failure, so a cut-off sequence such as E2 82 before "a" gives
      // one invalid() per byte, here two.
      run = ++i;
    } else {
      i += len;
    }
  }
  // Flushes the trailing valid stretch, which is the whole text when nothing was invalid.
  if (run < text.size()) valid(run, text.size() - run);
}

}  // namespace

size_t utf8_lossy_size(std::string_view text) {
  size_t size = 0;
  walk_utf8(
      text, [&](size_t, size_t length) { size += length; },
      [&] { size += kReplacement.size(); });
  return size;
}

void utf8_lossy_to(std::string_view text, char* out) {
  // Overlapping runs move with memmove; a replacement only covers bytes already read.
  walk_utf8(
      text,
      [&](size_t at, size_t length) {
        std::memmove(out, text.data() + at, length);
        out += length;
      },
      [&] {
        std::memcpy(out, kReplacement.data(), kReplacement.size());
        out += kReplacement.size();
      });
}

std::string utf8_lossy(std::string_view text) {
  // Sizing first lets the output be allocated once and filled directly by utf8_lossy_to.
  std::string out(utf8_lossy_size(text), '\0');
  utf8_lossy_to(text, out.data());
  return out;
}

std::string_view http_reason_phrase(int status) {
  static constexpr std::array<std::pair<int, std::string_view>, 60> kPhrases = {{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  // Linear scan of a fixed table; a code not listed yields an empty view.
  for (auto [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

std::string_view trim(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kvl

namespace kvl {

std::string http_status_text(long status) {
  std::string_view reason = http_reason_phrase(static_cast<int>(status));
  char code[24];
  // %03ld pads short codes to three digits, so 99 gives "099 "; 24 bytes hold any long value plus
  // the space.
  std::snprintf(code, sizeof code, "%03ld ", status);
  return std::string(code) +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::string_view utf8_prefix(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    size_t len = decode_utf8_at(text, at).length;
    // An invalid byte advances by one and still counts toward count.
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, at);
}

}  // namespace kvl
