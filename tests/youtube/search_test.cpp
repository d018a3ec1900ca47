/*
 * Tests the search side of the YouTube client. The two parsers get inline JSON, and their output
 * is compared as ordered_json text, whose keys follow the declared field order. Fixtures built on
 * AgainstFakeYouTube then call yt_search and yt_search_playlists against a fake server. They check
 * the one request sent, the parsed page, the next-page token and each error message. A first page
 * is a GET of the /results HTML page. A non-blank token switches to a POST to /youtubei/v1/search
 * that carries the token as the continuation.
 */
#include "youtube/search.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "youtube/page_json.h"

namespace kvl::youtube {
namespace {

json J(std::string_view text) {
  return json::parse(text);
}

TEST(ParseVideoRenderer, ReadsEachFieldWithItsFallbacks) {
  // The first renderer covers the fallbacks: title runs are joined, the last thumbnail URL wins,
  // an empty viewCountText falls back to shortViewCountText, and the length is trimmed. The second
  // has an empty videoId but is still kept.
  json v = J(R"([{"videoRenderer":{
      "videoId":"id1","title":{"runs":[{"text":"T"},{"text":"1"}]},
      "longBylineText":{"runs":[{"text":"Byline"}]},
      "channelThumbnailSupportedRenderers":{"channelThumbnailWithLinkRenderer":{"thumbnail":
        {"thumbnails":[{"url":"c-small"},{"url":"c-big"}]}}},
      "thumbnail":{"thumbnails":[{"url":"t-small"},{"url":"t-big"}]},
      "publishedTimeText":{"simpleText":"1 day ago"},
      "viewCountText":{"simpleText":""},"shortViewCountText":{"simpleText":"5 views"},
      "lengthText":{"simpleText":" 4:07 "}}},
    {"videoRenderer":{"videoId":"","ownerText":{"runs":[{"text":"Owner"}]},
      "longBylineText":{"runs":[{"text":"Byline"}]},"viewCountText":{"simpleText":"9 views"},
      "thumbnail":{"thumbnails":[]},"lengthText":{"simpleText":"LIVE"}}},
    {"videoRenderer":{"videoId":7}},
    {"videoRenderer":"not an object"}])");
  std::vector<VideoItem> items;
  parse_video_renderer(v, items);
  // Two items, not four: a numeric videoId and a renderer that is not an object are both skipped.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(dump_json(ordered_json(items[0])),
            R"({"videoId":"id1","title":"T1","channel":"Byline","channelThumb":"c-big",)"
            R"("thumb":"t-big","published":"1 day ago","views":"5 views","length":"4:07"})");
  // ownerText beats longBylineText, an empty thumbnails list gives "", and "LIVE" is not kept as a
  // length.
  EXPECT_EQ(dump_json(ordered_json(items[1])),
            R"({"videoId":"","title":"","channel":"Owner","channelThumb":"","thumb":"",)"
            R"("published":"","views":"9 views","length":""})");
}

TEST(ParseVideoRenderer, NeverLooksInsideARendererAndKeepsWalkOrder) {
  // Keys are walked in sorted order (a, b, c), not text order, so both "first" duplicates come
  // before "outer". A renderer is never searched inside, so "nested" and "hidden" never appear,
  // even though "c" itself yields nothing.
  json v = J(R"({
    "b": {"videoRenderer": {"videoId": "outer", "x": {"videoRenderer": {"videoId": "nested"}}}},
    "a": [{"videoRenderer": {"videoId": "first"}}, {"videoRenderer": {"videoId": "first"}}],
    "c": {"videoRenderer": {"noId": 1, "y": {"videoRenderer": {"videoId": "hidden"}}}}
  })");
  std::vector<VideoItem> items;
  parse_video_renderer(v, items);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.videoId);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "first", "outer"}));
}

TEST(ParsePlaylistResult, ReadsRenderersAndPlaylistLockups) {
  // PL1 takes the last URL of the first "thumbnails" group over "thumbnail", and adds " videos" to
  // the string count because its count runs are empty. PL2's empty group falls back to "thumbnail"
  // ("fb"), and its numeric count gives "".
  json v = J(R"({"items":[
    {"playlistRenderer":{"playlistId":"PL1","title":{"simpleText":"One"},
      "shortBylineText":{"runs":[{"text":"Chan"}]},
      "thumbnails":[{"thumbnails":[{"url":"a"},{"url":"b"}]}],
      "thumbnail":{"thumbnails":[{"url":"unused"}]},
      "videoCountText":{"runs":[]},"videoCount":"12"}},
    {"playlistRenderer":{"playlistId":"PL2","thumbnails":[],"thumbnail":{"thumbnails":[{"url":"fb"}]},
      "videoCount":12}},
    {"lockupViewModel":{"contentId":"PL3","contentType":"LOCKUP_CONTENT_TYPE_PLAYLIST",
      "contentImage":{"i":{"sources":[{"url":"s1"},{"url":"s2"}]},"badge":{"text":"25 videos"}},
      "metadata":{"lockupMetadataViewModel":{"title":{"content":"Three"},
        "metadata":{"contentMetadataViewModel":{"metadataRows":[
          {"metadataParts":[{"text":{"content":"Owner"}}]},
          {"metadataParts":[{"text":{"content":"updated yesterday"}},
                            {"text":{"content":"Updated 2 days ago"}}]}]}}}}}},
    {"lockupViewModel":{"contentId":"PL4","contentType":"PLAYLIST","contentImage":{}}},
    {"lockupViewModel":{"contentId":"v1","contentType":"LOCKUP_CONTENT_TYPE_VIDEO","contentImage":{}}},
    {"lockupViewModel":{"contentId":"","contentType":"PLAYLIST","contentImage":{}}},
    {"lockupViewModel":{"contentId":"PL5","contentType":"PLAYLIST"}},
    {"playlistRenderer":{"playlistId":"PL6"},
     "lockupViewModel":{"contentId":"PL7","contentType":"PLAYLIST","contentImage":{}}}]})");
  std::vector<PlaylistResult> items;
  parse_playlist_result(v, items);
  ordered_json got = items;
  // PL3 takes the last image source, the badge as count, the first row as channel and the last
  // part of the second row as updated. Plain "PLAYLIST" is accepted. The video lockup, the empty
  // id and the lockup without contentImage (PL5) are dropped. An item holding both kinds yields
  // both, renderer first.
  EXPECT_EQ(
      dump_json(got),
      R"([{"listId":"PL1","title":"One","channel":"Chan","thumb":"b","videoCount":"12 videos","updated":""},)"
      R"({"listId":"PL2","title":"","channel":"","thumb":"fb","videoCount":"","updated":""},)"
      R"({"listId":"PL3","title":"Three","channel":"Owner","thumb":"s2","videoCount":"25 videos","updated":"Updated 2 days ago"},)"
      R"({"listId":"PL4","title":"","channel":"","thumb":"","videoCount":"","updated":""},)"
      R"({"listId":"PL6","title":"","channel":"","thumb":"","videoCount":"","updated":""},)"
      R"({"listId":"PL7","title":"","channel":"","thumb":"","videoCount":"","updated":""}])");
}

class VideoSearch : public AgainstFakeYouTube {};

TEST_F(VideoSearch, FirstPageComesFromTheResultsPage) {
  // The query is trimmed, then percent-encoded as UTF-8: space, '&', '/' and '#' are escaped, and
  // ü becomes its two bytes %C3%BC. hl=en always follows.
  auto page = yt_search("  Morning light & co/#ü ", "");
  ASSERT_TRUE(page.ok()) << page.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/results");
  EXPECT_EQ(sent.query, "search_query=Morning%20light%20%26%20co%2F%23%C3%BC&hl=en");
  EXPECT_EQ(names(sent), page_headers());

  std::vector<std::string> ids;
  for (const auto& item : page->items) ids.push_back(item.videoId);
  // The shelf's key "content" sorts before "title": walk order, not text order.
  EXPECT_EQ(ids, (std::vector<std::string>{"kvlVideo001", "kvlVideo002", "kvlVideo003",
                                           "kvlVideo004", "kvlVideo005", "kvlVideo006"}));
  // The token is read from the first results page.
  EXPECT_EQ(page->nextPageToken, "search-page-2");
  const std::string base = fake.url();
  EXPECT_EQ(dump_json(ordered_json(page->items[0])),
            R"({"videoId":"kvlVideo001","title":"Morning Light","channel":"Channel A",)"
            R"("channelThumb":")" +
                base + R"(/thumbs/channel-a.svg","thumb":")" + base +
                R"(/thumbs/kvlVideo001.svg","published":"3 years ago","views":"1,234,567 views",)"
                R"("length":"3:45"})");
  EXPECT_EQ(page->items[2].length, "");                     // LIVE is no duration
  EXPECT_EQ(page->items[3].channel, "Channel C (byline)");  // no ownerText
  EXPECT_EQ(page->items[3].views, "short views");           // empty viewCountText
  EXPECT_EQ(page->items[4].length, "4:07");                 // trimmed
  EXPECT_EQ(page->items[5].title, "Северный ветер");
}

TEST_F(VideoSearch, LaterPagesComeFromTheSearchEndpoint) {
  // The token is trimmed before it is sent, and the query text plays no part once a token is
  // given.
  auto page = yt_search("ignored", " search-page-2 ");
  ASSERT_TRUE(page.ok()) << page.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/youtubei/v1/search");
  EXPECT_EQ(sent.query, api_query());
  EXPECT_EQ(names(sent), api_headers());
  EXPECT_EQ(sent.body, api_body("continuation", "search-page-2"));
  EXPECT_EQ(page->items.size(), 4u);
  // The continuation response offers no further continuation, so the token comes back empty.
  EXPECT_EQ(page->nextPageToken, "");
}

TEST_F(VideoSearch, BlankTokenAndEmptyQueryAskForTheFirstPage) {
  // A no-break space counts as blank, so this token asks for the first page, and an empty query
  // still sends "search_query=".
  auto page = yt_search("", " \u00a0 ");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(only_request().query, "search_query=&hl=en");
}

TEST_F(VideoSearch, AnswersItemsThenTokenInDeclaredOrder) {
  auto page = yt_search("x", "search-page-2");
  ASSERT_TRUE(page.ok());
  // ordered_json keeps the declared order: items first, nextPageToken last.
  std::string text = dump_json(ordered_json(*page));
  EXPECT_TRUE(text.starts_with(R"({"items":[{"videoId":"kvlVideo007","title":)")) << text;
  EXPECT_TRUE(text.ends_with(R"(],"nextPageToken":""})")) << text;
}

TEST_F(VideoSearch, ReportsEachFailureWithItsText) {
  // A failed first page is reported as a parse failure even on a 404, because the body has no data
  // to read. Later pages report the HTTP status and its reason phrase.
  fake.answer_with("/results", 404, "<html>ytInitialData is not here</html>");
  fake.answer_with("/youtubei/v1/search", 429, "slow down", "text/plain");
  auto first = yt_search("q", "");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "YouTube: could not parse results page");
  auto later = yt_search("q", "tok");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, "YouTube search HTTP 429 Too Many Requests");
}

TEST_F(VideoSearch, ReportsABodyThatIsNotJsonAsANetworkFailure) {
  // A 200 with an empty body fails JSON parsing and is reported with the "network: " prefix, and
  // the message must not carry web_client_key.
  fake.answer_with("/youtubei/v1/search", 200, "", "application/json");
  auto later = yt_search("q", "tok");
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(later.error().message.starts_with("network: ")) << later.error().message;
  EXPECT_EQ(later.error().message.find(web_client_key), std::string::npos);
}

TEST_F(VideoSearch, ReportsTransportFailuresWithoutTheKey) {
  // A closed port fails both request paths, and neither message may expose the key or a "key="
  // query part.
  set_endpoint_override("youtube", closed_port_url());
  for (auto result : {yt_search("q", ""), yt_search("q", "tok")}) {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with("network: ")) << result.error().message;
    EXPECT_EQ(result.error().message.find(web_client_key), std::string::npos);
    EXPECT_EQ(result.error().message.find("key="), std::string::npos);
  }
}

class PlaylistSearch : public AgainstFakeYouTube {};

TEST_F(PlaylistSearch, FirstPageIsTheFilteredResultsPage) {
  auto page = yt_search_playlists(" road trip ", "");
  ASSERT_TRUE(page.ok()) << page.error().message;
  auto sent = only_request();
  EXPECT_EQ(sent.path, "/results");
  // The playlist search adds a fixed sp filter after the trimmed, encoded query.
  EXPECT_EQ(sent.query, "search_query=road%20trip&sp=EgIQAw%3D%3D&hl=en");
  EXPECT_EQ(names(sent), page_headers());
  ordered_json got = *page;
  const std::string base = fake.url();
  EXPECT_EQ(dump_json(got["items"][0]),
            R"({"listId":"PLkvlRoadTrip01","title":"Road Trip Mix","channel":"Channel A",)"
            R"("thumb":")" +
                base +
                R"(/thumbs/PLkvlRoadTrip01.svg","videoCount":"25 videos",)"
                R"("updated":"Updated 3 days ago"})");
  EXPECT_EQ(got["items"].size(), 3u);  // the video lockup gives nothing
  // The third playlist's count comes from its plain count plus " videos".
  EXPECT_EQ(got["items"][2]["videoCount"], "12 videos");
  EXPECT_EQ(got["nextPageToken"], "playlists-page-2");
}

TEST_F(PlaylistSearch, LaterPagesAndFailures) {
  auto page = yt_search_playlists("", "playlists-page-2");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(only_request().body, api_body("continuation", "playlists-page-2"));
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[1].title, "City Pop");
  EXPECT_EQ(page->items[1].thumb, fake.url() + "/thumbs/PLkvlCityPop05.svg");
  EXPECT_EQ(page->items[1].videoCount, "31 videos");  // no count text: the plain count

  // Errors are checked on the fixture's current answers. The empty HTML page gives a
  // playlist-specific parse message, and the 503 comes back with its reason phrase.
  fake.answer_with("/results", 200, "<html></html>");
  fake.answer_with("/youtubei/v1/search", 503, "");
  EXPECT_EQ(yt_search_playlists("q", "").error().message,
            "YouTube: could not parse playlist results");
  EXPECT_EQ(yt_search_playlists("q", "t").error().message,
            "YouTube search HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace kvl::youtube
