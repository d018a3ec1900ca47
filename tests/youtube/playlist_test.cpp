/*
 * Tests the playlist layer at two levels. First come the readers that turn playlist JSON into
 * video items, a title and header metadata. Then yt_playlist_items and yt_playlist_meta run
 * against the fake server. Those network tests check the exact request each call sends, and the
 * retry waits, recorded through an injected Sleeper instead of slept. They also check the error
 * text for each failure, that later pages come from browse rather than the playlist page, and that
 * an empty auto mix falls back to its seed video.
 */
#include "youtube/playlist.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace kvl::youtube {
namespace {

using namespace std::chrono_literals;

json J(std::string_view text) {
  return json::parse(text);
}

TEST(ParsePlaylistVideo, ReadsRenderersAndVideoLockups) {
  // The entries cover each length rule and the id rules. A clock-shaped lengthText beats
  // lengthSeconds (v1), and a non-clock one falls back to it: 3725 s = 1:02:05. Zero and "abc"
  // give "", while "+247" is read as 247 s = 4:07. A renderer with an empty videoId is dropped
  // along with the one nested in it. A lockup counts when its contentType contains VIDEO
  // ("xVIDEOx" does) and not when it is PLAYLIST.
  json v = J(R"({"list":[
    {"playlistVideoRenderer":{"videoId":"v1","title":{"simpleText":"One"},
      "shortBylineText":{"runs":[{"text":"Chan"}]},"thumbnail":{"thumbnails":[{"url":"a"},{"url":"b"}]},
      "lengthText":{"simpleText":"1:02:05"},"lengthSeconds":"1"}},
    {"playlistVideoRenderer":{"videoId":"v2","lengthSeconds":"65"}},
    {"playlistVideoRenderer":{"videoId":"v3","lengthText":{"simpleText":"soon"},"lengthSeconds":"3725"}},
    {"playlistVideoRenderer":{"videoId":"v4","lengthSeconds":"0"}},
    {"playlistVideoRenderer":{"videoId":"v5","lengthSeconds":"abc"}},
    {"playlistVideoRenderer":{"videoId":"v6","lengthSeconds":"+247"}},
    {"playlistVideoRenderer":{"videoId":"","inner":{"playlistVideoRenderer":{"videoId":"hidden"}}},
     "lockupViewModel":{"contentId":"v7","contentType":"xVIDEOx",
       "contentImage":{"sources":[{"url":"s"}],"b":{"thumbnailBadgeViewModel":{"text":"7:07"}}},
       "metadata":{"lockupMetadataViewModel":{"title":{"content":"Seven"},
         "metadata":{"rows":[{"text":{"content":"Owner"}},{"text":{"content":"1.2M Views"}},
                             {"text":{"content":"3 days ago"}}]}}}}},
    {"lockupViewModel":{"contentId":"PL1","contentType":"PLAYLIST","contentImage":{}}},
    {"lockupViewModel":{"contentId":"v8","contentType":"VIDEO"}}]})");
  std::vector<VideoItem> items;
  parse_playlist_video(v, items);
  ordered_json got = items;
  // The thumb is the last thumbnail ("b" over "a"), and lockup v7 takes its thumb, badge length
  // and metadata rows; v8 has none of them, so its fields stay empty.
  EXPECT_EQ(
      dump_json(got),
      R"([{"videoId":"v1","title":"One","channel":"Chan","channelThumb":"","thumb":"b","published":"","views":"","length":"1:02:05"},)"
      R"({"videoId":"v2","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":"1:05"},)"
      R"({"videoId":"v3","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":"1:02:05"},)"
      R"({"videoId":"v4","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""},)"
      R"({"videoId":"v5","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""},)"
      R"({"videoId":"v6","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":"4:07"},)"
      R"({"videoId":"v7","title":"Seven","channel":"Owner","channelThumb":"","thumb":"s","published":"3 days ago","views":"1.2M Views","length":"7:07"},)"
      R"({"videoId":"v8","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""}])");
}

TEST(MixSeedVideoId, FindsTheSeedInEachForm) {
  struct Case {
    std::string id;
    std::optional<std::string> seed;
  };
  // An RD id, optionally followed by AMVM, MM or EM, then exactly 11 letters, digits, - or _,
  // yields those 11 characters. Ten or twelve characters, a dot, "!" or a non-RD id yield nothing.
  const std::vector<Case> cases = {
      {"RDa1B2c3D4e5F", "a1B2c3D4e5F"},
      {"RDAMVMa1B2c3D4e5F", "a1B2c3D4e5F"},
      {"RDMMa1B2c3D4e5F", "a1B2c3D4e5F"},
      {"RDEMa1B2c3D4e5F", "a1B2c3D4e5F"},
      {"RDa1B2c3D4e5", std::nullopt},
      {"RDa1B2c3D4e5F!", std::nullopt},
      {"RDa1B2c3D4e.F", std::nullopt},
      {"RDXYZ", std::nullopt},
      {"PLa1B2c3D4e5F", std::nullopt},
      {"R", std::nullopt},
      {"", std::nullopt},
      {"RD-_aaaaaaaaa", "-_aaaaaaaaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(mix_seed_video_id(c.id), c.seed) << c.id;
}

TEST(PlaylistTitle, FollowsTheThreeSources) {
  struct Case {
    std::string data, title;
  };
  // The sources are tried in order: header simpleText, metadata title, microformat title. An empty
  // header title falls through to metadata, but an empty metadata title is returned as it is even
  // when a microformat title exists; a non-string metadata title does fall through.
  const std::vector<Case> cases = {
      {R"({"header":{"playlistHeaderRenderer":{"title":{"simpleText":"Header"}}},
           "metadata":{"playlistMetadataRenderer":{"title":"Meta"}}})",
       "Header"},
      {R"({"header":{"playlistHeaderRenderer":{"title":{"simpleText":""}}},
           "metadata":{"playlistMetadataRenderer":{"title":"Meta"}}})",
       "Meta"},
      {R"({"metadata":{"playlistMetadataRenderer":{"title":""}},
           "microformat":{"microformatDataRenderer":{"title":"Micro"}}})",
       ""},
      {R"({"metadata":{"playlistMetadataRenderer":{"title":5}},
           "microformat":{"microformatDataRenderer":{"title":"Micro"}}})",
       "Micro"},
      {R"({"header":"x","metadata":[],"microformat":{"microformatDataRenderer":{"title":7}}})", ""},
      {R"([1,2])", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(playlist_title(J(c.data)), c.title) << c.data;
}

json header_with(std::string_view texts, std::string_view extra = "") {
  // Builds a page whose pageHeaderViewModel has one text.content part per "|"-separated piece,
  // with extra pasted in after "a"; an empty texts gives no parts, and pieces are not escaped.
  std::string parts;
  for (size_t at = 0; at < texts.size();) {
    size_t bar = texts.find('|', at);
    // For the last piece bar is npos, and substr with npos takes the rest of the view.
    std::string_view t = texts.substr(at, bar == std::string_view::npos ? bar : bar - at);
    if (!parts.empty()) parts += ",";
    parts += R"({"text":{"content":")" + std::string(t) + R"("}})";
    at = bar == std::string_view::npos ? texts.size() : bar + 1;
  }
  return J(R"({"a":{"pageHeaderViewModel":{"parts":[)" + parts + "]}}" + std::string(extra) + "}");
}

TEST(ReadPlaylistMeta, ClassifiesHeaderTextsAndStats) {
  struct Case {
    std::string texts, extra;
    std::string expected;
  };
  // Each text fills the field matching its shape ("by X", "N videos", "N views", "Updated ..."),
  // and the first match is kept. "No views" and "Last updated on ..." fill nothing when they are
  // header texts. When a stats list is present, viewCount and updated come from it, so the
  // header's "3 views" is unused.
  const std::vector<Case> cases = {
      {"by Some Channel|25 videos|1,234 views|Updated today", "",
       R"({"channel":"Some Channel","channelAvatar":"","videoCount":"25 videos","viewCount":"1,234 views","updated":"Updated today"})"},
      // "by " alone leaves the channel empty, so a later "by " text still fills it.
      {"No views|Last updated on Mar 3, 2024|by |by Late", "",
       R"({"channel":"Late","channelAvatar":"","videoCount":"","viewCount":"","updated":""})"},
      {"12 videos|12 Videos", "",
       R"({"channel":"","channelAvatar":"","videoCount":"12 videos","viewCount":"","updated":""})"},
      {"3 views|2 days ago",
       R"(,"z":{"stats":[{"simpleText":"1,234 views"},{"runs":[{"text":"No views"}]},
            {"simpleText":"Last updated on Mar 3, 2024"}]})",
       R"({"channel":"","channelAvatar":"","videoCount":"","viewCount":"1,234 views","updated":"Last updated on Mar 3, 2024"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(ordered_json(read_playlist_meta(header_with(c.texts, c.extra)))),
              c.expected)
        << c.texts;
  }
}

TEST(ReadPlaylistMeta, WithoutAHeaderClassifiesTheWholePage) {
  json data = J(R"({"x":{"text":{"content":"9 videos"}},
                    "y":{"avatarViewModel":{"image":{"sources":[{"url":"avatar"}]}}}})");
  // With no pageHeaderViewModel the video count and avatar are found anywhere in the page.
  auto meta = read_playlist_meta(data);
  EXPECT_EQ(meta.videoCount, "9 videos");
  EXPECT_EQ(meta.channelAvatar, "avatar");
}

// The Sleeper only records each delay, so retry timing is checked without the test actually
// waiting.
class PlaylistItems : public AgainstFakeYouTube {
 protected:
  std::vector<std::chrono::milliseconds> waits;
  Sleeper record_waits() {
    return [this](std::chrono::milliseconds d) { waits.push_back(d); };
  }
};

TEST_F(PlaylistItems, FirstPageComesFromThePlaylistPage) {
  // The spaces around the id are trimmed before it reaches the query.
  auto page = yt_playlist_items(" PLkvlRoadTrip01 ", "", record_waits());
  ASSERT_TRUE(page.ok()) << page.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.path, "/playlist");
  EXPECT_EQ(sent.query, "list=PLkvlRoadTrip01&hl=en");
  EXPECT_EQ(names(sent), page_headers());
  EXPECT_TRUE(waits.empty());
  ordered_json got = *page;
  EXPECT_EQ(got["items"].size(), 5u);
  EXPECT_EQ(
      dump_json(got["items"][1]),
      R"({"videoId":"kvlVideo012","title":"Highway Song","channel":"Channel B","channelThumb":"",)"
      R"("thumb":")" +
          fake.url() + R"(/thumbs/kvlVideo012.svg","published":"","views":"","length":"1:02:05"})");
  EXPECT_EQ(got["nextPageToken"], "playlist-page-2");
  EXPECT_EQ(got["title"], "Road Trip Mix");
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  // Keys are compared as a list, so the order of the answer's members is pinned as well as their
  // values.
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "nextPageToken", "title"}));
}

TEST_F(PlaylistItems, LaterPagesComeFromBrowse) {
  // A non-empty token goes to browse: a JSON POST carrying the client context and the token as
  // "continuation", with the API key in the query.
  auto page = yt_playlist_items("PLkvlRoadTrip01", "playlist-page-2", record_waits());
  ASSERT_TRUE(page.ok()) << page.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.path, "/youtubei/v1/browse");
  EXPECT_EQ(sent.query, api_query());
  EXPECT_EQ(names(sent), api_headers());
  EXPECT_EQ(sent.body, api_body("continuation", "playlist-page-2"));
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(
      dump_json(ordered_json(page->items[0])),
      R"({"videoId":"kvlVideo016","title":"Night Market","channel":"Channel E","channelThumb":"",)"
      R"("thumb":")" +
          fake.url() +
          R"(/thumbs/kvlVideo016.svg","published":"2 weeks ago",)"
          R"("views":"12K views","length":"5:01"})");
  EXPECT_EQ(page->nextPageToken, "");
  EXPECT_EQ(page->title, "");

  // An empty later page is a normal answer, never the mix fallback.
  auto empty = yt_playlist_items("RDa1B2c3D4e5F", "unknown-token", record_waits());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->items.empty());
}

TEST_F(PlaylistItems, RetriesAPageWithoutItsJson) {
  // The first /playlist fetch lacks its JSON; the second succeeds after a single 700 ms wait.
  fake.miss_playlist_pages(1);
  auto page = yt_playlist_items("PLkvlRoadTrip01", "", record_waits());
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{700ms}));
}

TEST_F(PlaylistItems, GivesUpAfterThreeFetches) {
  // No fetch ever carries the JSON: three fetches, with waits of 700 ms and then 1400 ms between
  // them, and then the parse error.
  fake.answer_with("/playlist", 200, "<html>busy</html>");
  auto page = yt_playlist_items("PLx", "", record_waits());
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message, "YouTube: could not parse playlist page");
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{700ms, 1400ms}));
}

TEST_F(PlaylistItems, DoesNotRetryANetworkFailure) {
  // Nothing listens on this port, so the fetch itself fails, is reported under "network: " and is
  // not retried: only a page without its JSON is.
  set_endpoint_override("youtube", closed_port_url());
  auto page = yt_playlist_items("PLx", "", record_waits());
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(page.error().message.starts_with("network: ")) << page.error().message;
  EXPECT_TRUE(waits.empty());
}

TEST_F(PlaylistItems, ReadsAnErrorPageThatCarriesItsJson) {
  // A 404 whose body still carries the page JSON is read as a normal first page, so the status
  // alone does not fail it.
  fake.answer_with("/playlist", 404, fake.fixture("playlist.html"));
  auto page = yt_playlist_items("PLkvlRoadTrip01", "", record_waits());
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->items.size(), 5u);
}

TEST_F(PlaylistItems, AnswersTheSeedVideoOfAnEmptyMix) {
  // An RD mix with an empty page answers one item for its seed video, with a thumb built on the
  // ytimg endpoint, which SetUp pointed at the fake. RDXYZ has no seed, so it gets the error
  // instead.
  auto mix = yt_playlist_items("RDa1B2c3D4e5F", "", record_waits());
  ASSERT_TRUE(mix.ok()) << mix.error().message;
  EXPECT_EQ(
      dump_json(ordered_json(*mix)),
      R"({"items":[{"videoId":"a1B2c3D4e5F","title":"","channel":"","channelThumb":"","thumb":")" +
          fake.url() +
          R"(/vi/a1B2c3D4e5F/hqdefault.jpg","published":"","views":"","length":""}],"nextPageToken":"","title":""})");
  auto not_mix = yt_playlist_items("RDXYZ", "", record_waits());
  ASSERT_FALSE(not_mix.ok());
  EXPECT_EQ(not_mix.error().message,
            "YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a "
            "playlist)");
}

TEST_F(PlaylistItems, ReportsBrowseStatusAndBadBodies) {
  // A non-2xx browse status is reported with its reason text. A 200 body that is not JSON is
  // reported under the "network: " prefix.
  fake.answer_with("/youtubei/v1/browse", 403, "{}", "application/json");
  EXPECT_EQ(yt_playlist_items("PL", "t", record_waits()).error().message,
            "YouTube browse HTTP 403 Forbidden");
  fake.answer_with("/youtubei/v1/browse", 200, "{not json", "application/json");
  auto bad = yt_playlist_items("PL", "t", record_waits());
  EXPECT_TRUE(bad.error().message.starts_with("network: ")) << bad.error().message;
}

class PlaylistHeader : public AgainstFakeYouTube {};

TEST_F(PlaylistHeader, ReadsThePlaylistPageOnce) {
  auto meta = yt_playlist_meta(" PLkvlRoadTrip01 ");
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.query, "list=PLkvlRoadTrip01&hl=en");
  EXPECT_EQ(names(sent), page_headers());
  EXPECT_EQ(dump_json(ordered_json(*meta)),
            R"({"channel":"Channel A","channelAvatar":")" + fake.url() +
                R"(/thumbs/channel-a.svg","videoCount":"7 videos","viewCount":"1,234 views",)"
                R"("updated":"Updated today"})");

  // Clearing the record means the count below covers only the second call: yt_playlist_meta fails
  // after one fetch, with no retry.
  fake.clear_requests();
  fake.miss_playlist_pages(1);
  auto missing = yt_playlist_meta("PLkvlRoadTrip01");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "YouTube: could not parse playlist page");
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace kvl::youtube
