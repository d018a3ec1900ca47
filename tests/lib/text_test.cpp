/*
 * Checks the text helpers case by case: percent encoding keeps only unreserved bytes, UTF-8
 * checking and lossy mending replace each bad byte with one U+FFFD, and JSON dumping survives
 * invalid UTF-8. Unknown HTTP codes get an empty reason phrase.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

#include "lib/json.h"

namespace kvl {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},           {"a b", "a%20b"},
      {"a+b&c=d/e?f#", "a%2Bb%26c%3Dd%2Fe%3Ff%23"}, {"아이유", "%EC%95%84%EC%9D%B4%EC%9C%A0"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(Utf8, InvalidSequencesAreFoundAndReplacedOneByteAtATime) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  // r is the three-byte UTF-8 form of U+FFFD, and each rejected byte becomes one r: the overlong
  // "\xC0\xAF" gives two and the four bytes above U+10FFFF give four.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"가나", true, "가나"},
      {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                 // overlong "/"
      {"\xED\xA0\x80", false, r + r + r},         // surrogate
      {"\xE2\x82", false, r + r},                 // cut off at the end
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xFF\xFE\xFF", false, r + r + r},
      {"\xFF가\xE2\x82\xAC"
       "b\xFF\xFF"
       "c\xC3",
       false, r + "가\xE2\x82\xAC" + "b" + r + r + "c" + r},
      {std::string(5000, '\xFF') + "end", false, [&] {
         std::string out;
         for (int i = 0; i < 5000; ++i) out += r;
         return out + "end";
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    // Whatever bytes go in, the mended text must pass the checker.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    // Mended in place in one pass: the text lies at the end of the room for its mended form.
    std::string room(utf8_lossy_size(c.in), '\0');
    // A kept byte stays one byte and a rejected byte grows to three, so the mended size is never
    // below the input size.
    ASSERT_GE(room.size(), c.in.size());
    room.replace(room.size() - c.in.size(), c.in.size(), c.in);
    // The input lies at the tail of the buffer and output is written from its front. Output grows
    // at least as fast as input is read, so writing never overtakes unread bytes.
    utf8_lossy_to(std::string_view(room).substr(room.size() - c.in.size()), room.data());
    EXPECT_EQ(room, c.lossy) << c.in;
  }
}

TEST(JsonWriting, InvalidUtf8NeverThrows) {
  json value = {{"title", std::string("a\xFF")}};
  EXPECT_EQ(dump_json(value), "{\"title\":\"a\xEF\xBF\xBD\"}");
  EXPECT_FALSE(parse_json("{\"cut\":").has_value());
}

TEST(ReasonPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(429), "Too Many Requests");
  // A code with no known phrase yields an empty string.
  EXPECT_EQ(http_reason_phrase(599), "");
}

}  // namespace
}  // namespace kvl
