/*
 * Implements the byte-level HTML helpers. Reference decoding writes each decoded scalar back as
 * UTF-8, tag removal and element dropping scan bytes without parsing, and space collapsing
 * measures multi-byte white space through unicode_space_at. Each function returns a new string and
 * keeps no state, so callers chain them in whatever order their page needs.
 */
#include "lib/html_text.h"

#include <charconv>
#include <cstdint>

#include "lib/unicode_trim.h"

namespace kvl::html {
namespace {

// Encodes by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4. Values reach
// here only from the name tables or from parse_scalar, which has already rejected surrogates and
// anything past 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// "+" then digits, as an unsigned 32-bit number naming a Unicode scalar value.
bool parse_scalar(std::string_view digits, int base, char32_t& out) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  uint32_t value = 0;
  // from_chars accepts no sign, which is why the "+" is stripped first. The whole remainder must
  // be digits, so "#12a" fails in base 10, and values too large for uint32 fail through the error
  // code.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // Rejects surrogate halves and values past the Unicode range, so "&#xD800;" stays as literal
  // text.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  return true;
}

bool reference_value(std::string_view name, Names names, char32_t& out) {
  struct Named {
    std::string_view name;
    char32_t value;
  };
  static constexpr Named basic[] = {{"lt", U'<'},         {"gt", U'>'},         {"amp", U'&'},
                                    {"quot", U'"'},       {"apos", U'\''},      {"nbsp", U' '},
                                    {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"hellip", U'\u2026'}};
  static constexpr Named curly[] = {{"lsquo", U'\u2018'},
                                    {"rsquo", U'\u2019'},
                                    {"ldquo", U'\u201C'},
                                    {"rdquo", U'\u201D'}};
  for (const auto& n : basic) {
    // The comma expression stores the value and then returns true.
    if (n.name == name) return out = n.value, true;
  }
  if (names == Names::WithCurlyQuotes) {
    for (const auto& n : curly) {
      if (n.name == name) return out = n.value, true;
    }
  }
  // "#x2019" is read in base 16 and "#8217" in base 10. A bare "#x" leaves empty digits and fails.
  if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
    return parse_scalar(name.substr(2), 16, out);
  }
  if (!name.empty() && name[0] == '#') return parse_scalar(name.substr(1), 10, out);
  return false;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string decode_references(std::string_view text, Names names) {
  constexpr size_t kWindow = 12;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // For "&hellip;" the ";" sits at amp+7, inside the 12-byte window. A name whose ";" lies
    // further out is left as text. When the window would end inside a UTF-8 sequence, nothing is
    // decoded at this "&".
    size_t window_end = std::min(text.size(), amp + 1 + kWindow);
    bool cut_inside_char =
        window_end < text.size() && is_continuation(static_cast<unsigned char>(text[window_end]));
    size_t semi = text.substr(0, window_end).find(';', amp + 1);
    char32_t value = 0;
    if (!cut_inside_char && semi != std::string_view::npos &&
        reference_value(text.substr(amp + 1, semi - amp - 1), names, value)) {
      append_utf8(out, value);
      i = semi + 1;
    } else {
      out += '&';
      // Only the "&" is consumed, so scanning resumes just after it. Decoded output is never
      // scanned again, which limits decoding to one level.
      i = amp + 1;
    }
  }
  return out;
}

std::string remove_tags(std::string_view text, bool space_per_tag) {
  std::string out;
  out.reserve(text.size());
  size_t depth = 0;
  for (char c : text) {
    if (c == '<') {
      if (depth == 0 && space_per_tag) out += ' ';
      ++depth;
    } else if (c == '>') {
      // A stray ">" at depth zero is dropped too, since ">" is never appended.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = unicode_space_at(text, i)) {
      // A space is only marked pending once something has been written, which drops leading space.
      // Trailing space disappears because a pending space is emitted only before the next
      // non-space byte.
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string drop_elements(std::string_view text, std::string_view name, Match match) {
  std::string lowered;
  std::string_view search = text;
  if (match == Match::IgnoreAsciiCase) {
    // ascii_lower keeps byte positions, so offsets found in the lowered copy index the original
    // text directly. The name itself is not lowered, so with IgnoreAsciiCase it must be given in
    // lower case.
    lowered = ascii_lower(text);
    search = lowered;
  }
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t at = search.find(open, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, at - pos));
    // Nesting is not counted: the first "</name>" after the opening ends the run.
    size_t end = search.find(close, at);
    if (end == std::string_view::npos) break;
    pos = end + close.size();
  }
  return out;
}

}  // namespace kvl::html
