#include "lyrics/chunking.h"

#include <algorithm>
#include <array>

#include "lib/unicode_trim.h"

namespace kvl::lyrics {
namespace {

constexpr std::array<std::string_view, 6> kSentenceEnds = {". ",   "? ",     "! ",
                                                           ".\" ", "\u3002", ") "};

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the next part of an over-long line ends: a sentence end, else after a space, else the
// last character boundary within the limit, whichever lies beyond a third of the limit first.
size_t split_point(std::string_view rest, size_t limit) {
  size_t cut = limit;
  while (cut > 0 && is_continuation_byte(rest[cut])) --cut;
  if (cut == 0) cut = limit;  // not UTF-8 here; any cut keeps us moving
  std::string_view head = rest.substr(0, cut);

  size_t best = 0;
  bool found = false;
  for (std::string_view end : kSentenceEnds) {
    if (size_t at = head.rfind(end); at != std::string_view::npos) {
      best = std::max(best, at + end.size());
      found = true;
    }
  }
  if (found && best > limit / 3) return best;
  if (size_t space = head.rfind(' '); space != std::string_view::npos && space > limit / 3) {
    return space + 1;
  }
  return cut;
}

void cut_long_line(std::string_view line, size_t limit, std::vector<LyricsChunk>& out) {
  std::string_view rest = line;
  bool first = true;
  auto emit = [&](std::string_view part) {
    out.push_back({std::string(trim_unicode_space(part)), !first});
    first = false;
  };
  while (rest.size() > limit) {
    size_t at = split_point(rest, limit);
    emit(rest.substr(0, at));
    rest.remove_prefix(at);
  }
  emit(rest);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<LyricsChunk> chunk_lyrics(std::string_view text, size_t limit) {
  limit = std::max<size_t>(limit, 4);
  std::vector<LyricsChunk> chunks;
  // One allocation per chunk: growing each chunk piece by piece costs more than the cutting.
  std::string current;
  current.reserve(limit);
  bool holds_line = false;
  auto emit_current = [&] {
    chunks.push_back({std::move(current), false});
    current.clear();
    current.reserve(limit);
    holds_line = false;
  };
  // Lines are walked in place: a list of them would cost more than the cutting on large texts.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() > limit) {
      if (holds_line) emit_current();
      cut_long_line(line, limit, chunks);
      continue;
    }
    if (holds_line && current.size() + 1 + line.size() > limit) emit_current();
    if (holds_line) current += '\n';
    current += line;
    holds_line = true;
  }
  if (holds_line) emit_current();
  return chunks;
}

std::string join_chunks(const std::vector<LyricsChunk>& chunks,
                        const std::vector<std::string>& translations) {
  size_t n = std::min(chunks.size(), translations.size());
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) size += translations[i].size() + chunks[i].text.size() + 1;
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += chunks[i].continuation ? ' ' : '\n';
    std::string_view t = translations[i];
    while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    out += t;
    // A chunk that ends in blank lines keeps them: the page pairs lines by position, so a lost
    // line here would put every later translation under the wrong line.
    if (i + 1 < n) {
      std::string_view source = chunks[i].text;
      size_t kept = source.find_last_not_of('\n');
      size_t feeds = kept == std::string_view::npos ? source.size() : source.size() - kept - 1;
      out.append(feeds, '\n');
    }
  }
  return out;
}

}  // namespace kvl::lyrics
