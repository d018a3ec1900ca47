/*
 * Tests video metadata reading. format_publish_date and group_thousands are checked as pure string
 * transforms, read_video_meta runs on synthetic watch pages built by watch_page, and yt_video_meta
 * runs against the fake server. read_video_meta reads ytInitialPlayerResponse, falls back to the
 * microformat for missing fields, takes likes from the raw page text and lengthSeconds from a
 * digit string.
 */
#include "youtube/video_meta.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace kvl::youtube {
namespace {

TEST(FormatPublishDate, ShortensIsoDatesOnly) {
  struct Case {
    std::string in, out;
  };
  // Only text with exactly three '-' pieces is rewritten, joined with ". ". Two pieces ("2024-08")
  // or four ("1-2-3-4") are left as given.
  const std::vector<Case> cases = {
      {"2024-08-14", "2024. 08. 14"},
      {"2024-08-14T05:06:07-08:00", "2024. 08. 14"},
      {"2024-08", "2024-08"},
      {"14 Aug 2024", "14 Aug 2024"},
      {"", ""},
      {"2024-8-1", "2024. 8. 1"},
      {"1-2-3-4", "1-2-3-4"},
      // Byte 10 would split "é": the whole text is looked at, and it has four pieces.
      {"2024-08-1é-x", "2024-08-1é-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_publish_date(c.in), c.out) << c.in;
}

TEST(GroupThousands, GroupsPlainDigitsOnly) {
  struct Case {
    std::string in, out;
  };
  // Only all-digit text is grouped, and leading zeros count as digits. A sign, existing commas or
  // words leave the text unchanged.
  const std::vector<Case> cases = {
      {"1234567", "1,234,567"}, {"123", "123"},           {"1000", "1,000"}, {"001000", "001,000"},
      {"1,000", "1,000"},       {"12 views", "12 views"}, {"", ""},          {"-1000", "-1000"}};
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.in), c.out) << c.in;
}

// rest lands after the closing script tag, outside the player JSON, which is where the likes
// marker is searched.
std::string watch_page(std::string_view player, std::string_view rest = "") {
  return "<script>var ytInitialPlayerResponse = " + std::string(player) + ";</script>" +
         std::string(rest);
}

TEST(ReadVideoMeta, FallsBackToTheMicroformat) {
  // Only the first title run is used, unlike search titles. uploadDate is formatted because
  // publishDate is absent, and viewCount is grouped.
  auto meta = read_video_meta(watch_page(
      R"({"microformat":{"playerMicroformatRenderer":{"title":{"runs":[{"text":"Run title"},{"text":"x"}]},
          "viewCount":"1000","uploadDate":"2020-01-02"}}})"));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(dump_json(ordered_json(*meta)),
            R"({"published":"2020. 01. 02","views":"1,000","description":"","title":"Run title",)"
            R"("channel":"","thumb":"","likes":"","length":0})");
}

TEST(ReadVideoMeta, PresenceOfPublishDateDecides) {
  // publishDate exists but is not a string, so uploadDate is not consulted and published stays
  // empty.
  auto typed = read_video_meta(watch_page(
      R"({"microformat":{"playerMicroformatRenderer":{"publishDate":5,"uploadDate":"2020-01-02"}}})"));
  EXPECT_EQ(typed->published, "");
}

TEST(ReadVideoMeta, ReadsLikesFromTheFirstQuotedMarker) {
  struct Case {
    std::string rest, likes;
  };
  // Only the first quoted marker counts, and its leading digits are grouped. An unquoted number or
  // no digits gives "".
  const std::vector<Case> cases = {
      {R"({"likeCount":"12345x"} {"likeCount":"9"})", "12,345"},
      {R"({"likeCount":12345})", ""},
      {R"({"likeCount":"abc"})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto meta = read_video_meta(watch_page(R"({"videoDetails":{}})", c.rest));
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->likes, c.likes) << c.rest;
  }
}

TEST(ReadVideoMeta, ReadsLengthAsUnsignedSeconds) {
  struct Case {
    std::string value;
    uint64_t seconds;
  };
  // Only a digit string, with an optional leading '+', that fits in uint64 is read. 2^64-1 is
  // accepted, one more overflows to 0, and spaces, '-', decimals, a bare '+' or a JSON number all
  // give 0.
  const std::vector<Case> cases = {
      {R"("225")", 225},
      {R"("+90")", 90},
      {R"("-5")", 0},
      {R"("1.5")", 0},
      {R"(" 5")", 0},
      {R"("")", 0},
      {R"(225)", 0},
      {R"("+")", 0},
      {R"("18446744073709551615")", 18446744073709551615u},
      {R"("18446744073709551616")", 0},
  };
  for (const auto& c : cases) {
    auto meta =
        read_video_meta(watch_page(R"({"videoDetails":{"lengthSeconds":)" + c.value + "}}"));
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->length, c.seconds) << c.value;
  }
}

TEST(ReadVideoMeta, FailsWithoutThePlayerResponse) {
  // ytInitialData is not the player response, so parsing fails.
  auto meta = read_video_meta("<html>ytInitialData = {}</html>");
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().message, "YouTube: could not parse watch page");
}

class VideoMetadata : public AgainstFakeYouTube {};

TEST_F(VideoMetadata, ReadsTheWatchPage) {
  auto meta = yt_video_meta(" kvlVideo001 ");
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.path, "/watch");
  EXPECT_EQ(sent.query, "v=kvlVideo001&hl=en");
  EXPECT_EQ(names(sent), page_headers());
  EXPECT_EQ(dump_json(ordered_json(*meta)),
            R"({"published":"2021. 03. 04","views":"1,234,567",)"
            R"("description":"Morning Light by Channel A.\nLyrics below {not JSON}.",)"
            R"("title":"Morning Light","channel":"Channel A","thumb":")" +
                fake.url() + R"(/thumbs/kvlVideo001.svg","likes":"45,678","length":225})");
}

TEST_F(VideoMetadata, EncodesTheIdAndReadsErrorPages) {
  fake.answer_with("/watch", 404, "<html>Not here</html>");
  // The id is trimmed and percent-encoded. A 404 body without a player response gives the parse
  // error.
  auto meta = yt_video_meta("a b&c");
  EXPECT_EQ(only_request().query, "v=a%20b%26c&hl=en");
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().message, "YouTube: could not parse watch page");

  // The status code is ignored when the body parses.
  fake.answer_with("/watch", 500, watch_page(R"({"videoDetails":{"title":"Still read"}})"));
  EXPECT_EQ(yt_video_meta("x")->title, "Still read");

  // A transport failure carries the "network: " prefix.
  set_endpoint_override("youtube", closed_port_url());
  auto down = yt_video_meta("x");
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().message.starts_with("network: ")) << down.error().message;
}

}  // namespace
}  // namespace kvl::youtube
