/*
 * Combines log texts as sets of lines while keeping their order: merged_text joins a local and a
 * hub text, and with_landed_lines keeps lines that reached a file after it was read. Both split
 * with text_lines, skip blank lines and end every line they write with '\n'.
 */
#include "ghsync/line_union.h"

#include <unordered_set>

#include "lib/unicode_trim.h"

namespace kvl::ghsync {

// Splits on '\n' and drops a '\r' just before it; a final '\n' adds no empty line, so "a\r\nb\n"
// gives ["a", "b"].
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool blank_line(std::string_view line) { return trim_unicode_space(line).empty(); }

// Local lines come first, duplicates included, then each hub line not yet seen; for example
// "a\nb\n" and "b\nc" give "a\nb\nc\n".
std::string merged_text(std::string_view local, std::string_view hub) {
  std::string out;
  out.reserve(local.size() + hub.size());
  std::unordered_set<std::string_view> seen;
  for (std::string_view line : text_lines(local)) {
    if (blank_line(line)) continue;
    out.append(line);
    out += '\n';
    seen.insert(line);
  }
  for (std::string_view line : text_lines(hub)) {
    if (blank_line(line) || !seen.insert(line).second) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

std::string with_landed_lines(std::string_view text, std::string_view before,
                              std::string_view now) {
  // An unchanged file means nothing has landed, so the text is answered without splitting.
  if (now == before) return std::string(text);
  std::unordered_set<std::string_view> known;
  for (std::string_view line : text_lines(before)) known.insert(line);
  for (std::string_view line : text_lines(text)) known.insert(line);
  std::string out(text);
  for (std::string_view line : text_lines(now)) {
    if (blank_line(line) || !known.insert(line).second) continue;
    // Adds the text's missing final newline before appending; for example text "a\nb", before "a"
    // and now "a\nx" give "a\nb\nx\n".
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace kvl::ghsync
