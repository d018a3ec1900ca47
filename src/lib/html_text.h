// Byte-level HTML helpers for the fact and encyclopedia pages. Deliberately not a parser: the
// pages are read with fixed quirks (prefix matches, one level of references) that a real
// parser would change.
#pragma once

#include <string>
#include <string_view>

namespace kvl::html {

// Which named references a decoder knows: the basic set, or that set plus the curly quotes
// ("lsquo", "rsquo", "ldquo", "rdquo") that fact pages use.
enum class Names { Basic, WithCurlyQuotes };

// Replaces each character reference ("&amp;", "&#8217;", "&#x2019;") whose ";" lies within the
// 12 bytes after the "&". Anything else keeps its "&", so "&amp;lt;" becomes "&lt;".
std::string decode_references(std::string_view text, Names names);

// Removes tags by counting depth: "<" goes one deeper, ">" one shallower (never below zero),
// other bytes are kept only at depth zero. With `space_per_tag`, each "<" met at depth zero
// leaves one space behind.
std::string remove_tags(std::string_view text, bool space_per_tag);

// Splits on Unicode white space and joins the pieces with single spaces (ends trimmed).
std::string collapse_space(std::string_view text);

enum class Match { Exact, IgnoreAsciiCase };

// The text without each run from "<name" to the next "</name>"; an opening without its
// closing drops the rest. "<name" matches as a prefix ("<scripts" counts as "<script").
std::string drop_elements(std::string_view text, std::string_view name, Match match);

// ASCII lower-case copy with the same byte positions.
std::string ascii_lower(std::string_view text);

}  // namespace kvl::html
