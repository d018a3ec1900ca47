// Cutting a text into pieces of bounded size at line ends, and putting the translated pieces
// back together with the text's line structure. Sizes are bytes of UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl::lyrics {

struct LyricsChunk {
  std::string text;
  // The second or a later part of one over-long line.
  bool continuation = false;
  bool operator==(const LyricsChunk&) const = default;
};

// Whole lines joined with "\n" while they fit in `limit` bytes; a longer line is cut at a
// sentence end, a space or a character boundary. `limit` is at least 4.
std::vector<LyricsChunk> chunk_lyrics(std::string_view text, size_t limit);

// Translations paired with their chunks by position: parts of one line are joined with a
// space, chunks with "\n". A chunk that ended in blank lines keeps them, so the answer has as
// many lines as the text.
std::string join_chunks(const std::vector<LyricsChunk>& chunks,
                        const std::vector<std::string>& translations);

// The pieces of `text` at every "\n" ("\r" stays with its line; a final "\n" gives an empty
// last line).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kvl::lyrics
