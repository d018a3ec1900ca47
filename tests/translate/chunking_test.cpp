/*
 * Tests chunk_lyrics, which splits lyrics into pieces no longer than a byte limit, and
 * join_chunks, which reassembles the translations of those pieces. Each LyricsChunk records
 * whether it continues the line of the chunk before it. Chunks that start a line are joined with a
 * line feed, and continuations with a space. The table cases fix the cutting order: whole lines
 * merge while they fit, then a sentence end past a third of the limit, then the last space past a
 * third, then a hard cut on a UTF-8 boundary.
 */
#include "lyrics/chunking.h"

#include <gtest/gtest.h>

namespace kvl::lyrics {
namespace {

using Chunks = std::vector<LyricsChunk>;

// A chunk that starts its own line.
LyricsChunk whole(std::string text) {
  return {std::move(text), false};
}
// A chunk that continues the line of the chunk before it.
LyricsChunk cont(std::string text) {
  return {std::move(text), true};
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct ChunkCase {
  const char* name;
  std::string text;
  size_t limit;
  Chunks expected;
};

TEST(ChunkLyrics, CutsAtLineEndsSentenceEndsSpacesAndCharacterBoundaries) {
  const std::string hangul = "\uAC00";  // 3 bytes
  // Limits count bytes, including the line feed between merged lines: "aaaa\nbbbb" is 9 bytes, so
  // it fits 10 and "cccc" starts a new chunk. In "Hi. abcdefghij klmnopqrstu" at 18 the full stop
  // ends at byte 3, inside the first third of 6 bytes, so the space at byte 14 wins. A cut at a
  // space or sentence end drops that space.
  const std::vector<ChunkCase> cases = {
      {"empty text is one empty chunk", "", 10, {whole("")}},
      {"blank lines are kept inside a chunk", "a\n\nb", 1500, {whole("a\n\nb")}},
      {"lines merge while they fit", "aaaa\nbbbb\ncccc", 10, {whole("aaaa\nbbbb"), whole("cccc")}},
      {"a final line feed is an empty last line",
       "aaaa\nbbbb\n",
       9,
       {whole("aaaa\nbbbb"), whole("")}},
      {"carriage returns count and stay", "ab\r\ncd\r", 4, {whole("ab\r"), whole("cd\r")}},
      {"a line of exactly the limit stays whole",
       "xx\n" + repeat("a", 10),
       10,
       {whole("xx"), whole(repeat("a", 10))}},
      {"a line one byte longer is cut hard",
       repeat("a", 11),
       10,
       {whole(repeat("a", 10)), cont("a")}},
      {"a hard cut never splits a character",
       repeat(hangul, 4),
       10,
       {whole(repeat(hangul, 3)), cont(hangul)}},
      {"cut after the latest sentence end beyond a third",
       "Hello there. Bye now. Again and again",
       24,
       {whole("Hello there. Bye now."), cont("Again and again")}},
      {"the ideographic full stop needs no space",
       "\u4E00\u4E8C\u3002\u4E09\u56DB\u4E94",
       12,
       {whole("\u4E00\u4E8C\u3002"), cont("\u4E09\u56DB\u4E94")}},
      {"full stop and quotation mark end a sentence with their space",
       "He said \"go.\" Then he left us",
       20,
       {whole("He said \"go.\""), cont("Then he left us")}},
      {"a full stop and quotation mark without a space is no end",
       "abcdefg.\"xyz qrstuvw",
       16,
       {whole("abcdefg.\"xyz"), cont("qrstuvw")}},
      {"a sentence end within the first third falls back to the space",
       "Hi. abcdefghij klmnopqrstu",
       18,
       {whole("Hi. abcdefghij"), cont("klmnopqrstu")}},
      {"no space beyond a third cuts hard",
       "ab cdefghijklmnop",
       9,
       {whole("ab cdefgh"), cont("ijklmnop")}},
      {"a long line ends the chunk before it",
       "x\n" + repeat("a", 12),
       10,
       {whole("x"), whole(repeat("a", 10)), cont("aa")}},
      {"a part that is only spaces is emitted empty",
       "abcdefgh        ijk",
       8,
       {whole("abcdefgh"), cont(""), cont("ijk")}},
  };
  // Each case name is printed on failure, so a broken rule is named directly.
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_lyrics(c.text, c.limit), c.expected) << c.name;
  }
}

TEST(ChunkLyrics, LongSentenceCutMatchesTheFreeLimit) {
  // The latest ". " in the first 1500 bytes ends at byte 1200: the cut goes there.
  std::string line = repeat("a", 1198) + ". " + repeat("b", 600);
  // Here a third of the 1500 limit is 500 bytes, the bound that the comments below refer to.
  Chunks chunks = chunk_lyrics(line, 1500);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], whole(repeat("a", 1198) + "."));
  EXPECT_EQ(chunks[1], cont(repeat("b", 600)));

  // Ending at byte 400 (not beyond 500) it is ignored; the last space beyond 500 wins.
  line = repeat("a", 398) + ". " + repeat("c", 300) + " " + repeat("d", 1000);
  chunks = chunk_lyrics(line, 1500);
  ASSERT_EQ(chunks.size(), 2u);
  // The cut lands on the space after the c run: 398 + 2 + 300 = 700 bytes are kept, and the space
  // itself is dropped.
  EXPECT_EQ(chunks[0].text.size(), 700u);
  EXPECT_EQ(chunks[1], cont(repeat("d", 1000)));

  // Nothing usable: the hard cut moves back to the start of the Hangul syllable at byte 1499.
  line = repeat("a", 398) + ". " + repeat("c", 1099) + "\uAC00" + "zz";
  chunks = chunk_lyrics(line, 1500);
  ASSERT_EQ(chunks.size(), 2u);
  // 398 + 2 + 1099 = 1499 bytes precede the syllable, whose three bytes would cross the 1500
  // limit.
  EXPECT_EQ(chunks[0].text.size(), 1499u);
  EXPECT_EQ(chunks[1], cont("\uAC00zz"));
}

// Every line is short, so each chunk starts a line and joining the chunk texts with line feeds
// gives back the source. The trailing line feed yields a final empty chunk.
TEST(ChunkLyrics, MergedChunksRebuildALargeText) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line number " + std::to_string(i) + "\n";
  Chunks chunks = chunk_lyrics(text, 1500);
  std::string rebuilt;
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].text.size(), 1500u);
    rebuilt += (i ? "\n" : "") + chunks[i].text;
  }
  EXPECT_EQ(rebuilt, text);
}

struct JoinCase {
  const char* name;
  Chunks chunks;
  std::vector<std::string> translations;
  std::string expected;
};

TEST(JoinChunks, PairsByPositionAndKeepsTheLineStructure) {
  // Translations pair with chunks by index. The chunk's own trailing line feeds, not the
  // translation's, decide how many blank lines sit between chunks, and those of the last chunk are
  // dropped. Carriage returns and spaces are never stripped.
  const std::vector<JoinCase> cases = {
      {"chunks join with line feeds", {whole("a\nb"), whole("c")}, {"A\nB", "C"}, "A\nB\nC"},
      {"parts of one line join with a space",
       {whole("x"), cont("y"), whole("z")},
       {"X", "Y", "Z"},
       "X Y\nZ"},
      {"trailing line feeds of a translation go",
       {whole("a"), whole("b")},
       {"A\n\n", "B\n"},
       "A\nB"},
      {"carriage returns and spaces stay", {whole("a\r"), whole("b ")}, {"A\r", "B "}, "A\r\nB "},
      {"a chunk ending in a blank line keeps it", {whole("a\n"), whole("b")}, {"A", "B"}, "A\n\nB"},
      {"a chunk ending in blank lines keeps them all, whatever the answer",
       {whole("a\n\n"), whole("b")},
       {"A\n", "B"},
       "A\n\n\nB"},
      {"a chunk of blank lines between two",
       {whole("a"), whole("\n"), whole("b")},
       {"A", "\n", "B"},
       "A\n\n\nB"},
      {"the last chunk loses its trailing line feeds", {whole("a\n")}, {"A\n"}, "A"},
      {"extra translations are ignored", {whole("a")}, {"A", "B"}, "A"},
      {"missing translations end the answer", {whole("a"), whole("b")}, {"A"}, "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_chunks(c.chunks, c.translations), c.expected) << c.name;
  }
}

TEST(JoinChunks, BlankLineAtAChunkBoundaryKeepsLaterLinesInPlace) {
  // "cccc" does not fit beside "aaaa\n" in 8 bytes, so the first chunk ends with the blank line.
  std::string text = "aaaa\n\ncccc\ndd";
  Chunks chunks = chunk_lyrics(text, 8);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text, "aaaa\n");
  std::vector<std::string> translations = {"AAAA", "CCCC\nDD"};
  std::string joined = join_chunks(chunks, translations);
  EXPECT_EQ(joined, "AAAA\n\nCCCC\nDD");
  // Equal line counts show that the blank line kept at the chunk's end still separates the lines
  // that follow.
  EXPECT_EQ(split_lines(joined).size(), split_lines(text).size());
}

}  // namespace
}  // namespace kvl::lyrics
