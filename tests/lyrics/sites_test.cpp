// fetch_lyrics' sites: the id table and its texts, NetEase, lyrics.ovh, ChartLyrics, and the
// plain text NetEase's LRC becomes.
#include "lyrics/sites.h"

#include <gtest/gtest.h>

#include "lyrics_env.h"

namespace kvl::lyrics {
namespace {

// ask runs lyrics_from_sites with the fixture's fast options: no resend wait and a 400 ms limit.
// Its default artist and title are the sample song every fake site serves after
// serve_sample_songs.
class Sites : public AgainstFakeLyrics {
 protected:
  Result<LyricsResult> ask(std::vector<std::string> ids, std::string artist = "The Band",
                           std::string title = "Blue Sky") {
    return lyrics_from_sites(artist, title, ids, fast());
  }
};

// Each id asks that one site alone. Only lrclib and NetEase give synced text, and NetEase's keeps
// its trailing newline. The ChartLyrics plain text keeps "&amp;" as shown. source echoes the id,
// and sourceUrl is the site's base plus the path given here, with spaces as %20.
TEST_F(Sites, AnswersEachSiteByItsExactId) {
  sites.serve_sample_songs();
  struct Case {
    std::string id;
    std::string plain, synced, url_path;  // url_path: sourceUrl after the site's base
  };
  const std::vector<Case> cases = {
      {"lrclib", "Blue sky over me\nNothing but blue skies",
       "[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies",
       "/api/get?artist_name=The%20Band&track_name=Blue%20Sky"},
      {"netease", "Blue sky over me\nNothing but blue skies",
       "[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies\n", "/song?id=1001"},
      {"lyricsovh", "Blue sky over me\nNothing but blue skies", "", "/v1/The%20Band/Blue%20Sky"},
      {"chartlyrics", "Blue sky over me\nNothing but blue skies &amp; rain", "",
       "/apiv1.asmx/SearchLyricDirect?artist=The%20Band&song=Blue%20Sky"},
      {"genius", "Blue sky over me\nNothing but blue skies", "", "/The-band-blue-sky-lyrics"},
  };
  auto bases = sites.endpoints();
  for (const auto& c : cases) {
    auto found = ask({c.id});
    ASSERT_TRUE(found.ok()) << c.id << ": " << error_text(found);
    // The base is looked up by id in the endpoint list, so the expectation follows whatever
    // address the fake site was given.
    std::string base;
    for (const auto& [name, url] : bases) {
      if (name == c.id) base = url;
    }
    EXPECT_EQ(found->plain, c.plain) << c.id;
    EXPECT_EQ(found->synced, c.synced) << c.id;
    EXPECT_EQ(found->source, c.id);
    EXPECT_EQ(found->source_url, base + c.url_path) << c.id;
  }
}

// Every failure reads "Not found: ", then the id of the last site tried, then that site's own
// error text. Ids match exactly, so "Genius", "LRCLIB" and "" are unknown providers. With two ids
// only the last one's text is kept, whether the first was unknown or found nothing. The artist
// "Down" draws a 503 from the fake lrclib, and the status stays in the text.
TEST_F(Sites, FailuresReadNotFoundWithTheIdAndTheSiteText) {
  sites.serve_sample_songs();
  struct Case {
    std::vector<std::string> ids;
    std::string artist, want;
  };
  const std::vector<Case> cases = {
      {{"lrclib"}, "Nobody", "Not found: lrclib: Not found: lyrics not found"},
      {{""}, "The Band", "Not found: : unknown lyrics provider: "},
      {{"Genius"}, "The Band", "Not found: Genius: unknown lyrics provider: Genius"},
      {{"LRCLIB"}, "The Band", "Not found: LRCLIB: unknown lyrics provider: LRCLIB"},
      {{"netease"}, "Nobody", "Not found: netease: Not found: lyrics not found"},
      {{"genius"}, "Nobody", "Not found: genius: Not found: lyrics not found"},
      {{"lrclib"}, "Down", "Not found: lrclib: lrclib HTTP 503"},
      {{"lyricsovh", "chartlyrics"}, "Nobody",
       "Not found: chartlyrics: Not found: lyrics not found"},
      {{"nosuch", "lyricsovh"}, "Nobody", "Not found: lyricsovh: Not found: lyrics not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(ask(c.ids, c.artist)), c.want) << c.ids.front();
  }
}

// Ids are tried in order and the first success returns at once. The unknown id is passed over,
// lyrics.ovh answers, and the lrclib fake records no request.
TEST_F(Sites, StopsAtTheFirstSiteThatFinds) {
  sites.serve_sample_songs();
  auto found = ask({"nosuch", "lyricsovh", "lrclib"});
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(found->source, "lyricsovh");
  EXPECT_TRUE(sites.lrclib.targets().empty());
}

// The hanging lyrics.ovh fails under the 400 ms limit. The transport text is still wrapped in "Not
// found: lyricsovh: ".
TEST_F(Sites, ATransportFailureIsStillNotFoundForThePage) {
  sites.lyricsovh.fallback(Reply::hang());
  EXPECT_TRUE(error_text(ask({"lyricsovh"})).starts_with("Not found: lyricsovh: network: "));
}

// lrc_to_plain drops [mm:ss.xx] line tags and <mm:ss.xx> word tags, trims each line, removes empty
// lines and joins with "\n". Brackets that hold no time stay, as "[ar:Someone]" and "[intro]". An
// unclosed bracket starting with a digit cuts the line there: "keep [0abc" gives "keep".
// "[[00:01.00]x" removes only the inner tag, giving "[x".
TEST(LrcToPlain, DropsTimeTagsAndBlankLines) {
  struct Case {
    std::string lrc, plain;
  };
  const std::vector<Case> cases = {
      {"[00:01.00]Hello\n[00:02.00]\n[ar:Someone]\n<00:03.00>Wo<00:03.50>rld",
       "Hello\n[ar:Someone]\nWorld"},
      {"[intro] start", "[intro] start"},
      {"[00:10.00] [00:12.00] twice", "twice"},
      {"keep [0abc", "keep"},
      {"a <1 b", "a"},
      {"[00:01.00]one\r\n\r\n[00:02.00]two\r\n", "one\ntwo"},
      {"x[]y <>z [a] <b>", "x[]y <>z [a] <b>"},
      {"[[00:01.00]x", "[x"},
      {"  \n\n ", ""},
      {"<00:01.00>\xED\x95\x9C<00:01.50>\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lrc_to_plain(c.lrc), c.plain) << c.lrc;
}

class NetEase : public AgainstFakeLyrics {};

// The search puts the title before the trimmed artist and asks for one song. The lyric request
// then uses that song's id. Both requests carry a Referer equal to the site's base url.
TEST_F(NetEase, SearchesTitleFirstWithTheRefererOnBothRequests) {
  sites.serve_sample_songs();
  auto client = fast_client();
  auto found = netease_lyrics(client, " The Band ", "Blue Sky");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(sites.netease.targets(),
            (std::vector<std::string>{"/api/search/get/web?s=Blue%20Sky%20The%20Band&type=1&limit=1",
                                      "/api/song/lyric?id=1001&lv=1&kv=1&tv=1"}));
  for (const auto& r : sites.netease.requests()) {
    EXPECT_EQ(r.header("Referer"), sites.netease.url()) << r.path;
  }
}

// Only a JSON unsigned integer in the first song's id is used. 0 and 18446744073709551615 pass,
// and the later id 5 is ignored. A negative, 1.0, 1e3, a string, a value one past the top, or a
// missing or non-object song stops the lookup as not found. In each of those cases only the search
// request is recorded.
TEST_F(NetEase, TakesOnlyAnUnsignedIntegerId) {
  struct Case {
    std::string search_body;
    std::string lyric_target;  // "" when the lookup must stop with "lyrics not found"
  };
  const std::vector<Case> cases = {
      {R"({"result":{"songs":[{"id":0}]}})", "/api/song/lyric?id=0&lv=1&kv=1&tv=1"},
      {R"({"result":{"songs":[{"id":18446744073709551615},{"id":5}]}})",
       "/api/song/lyric?id=18446744073709551615&lv=1&kv=1&tv=1"},
      {R"({"result":{"songs":[{"id":-1}]}})", ""},
      {R"({"result":{"songs":[{"id":1.0}]}})", ""},
      {R"({"result":{"songs":[{"id":1e3}]}})", ""},
      {R"({"result":{"songs":[{"id":"123"}]}})", ""},
      {R"({"result":{"songs":[{"id":18446744073709551616}]}})", ""},
      {R"({"result":{"songs":[]}})", ""},
      {R"({"result":{"songs":[7]}})", ""},
      {R"({"result":{}})", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    // A fresh ScriptedSite per case lets the target count start at zero.
    fakes::ScriptedSite site;
    ASSERT_TRUE(site.start());
    set_endpoint_override("netease", site.url());
    site.script("/api/search/get/web", {Reply::json(200, c.search_body)});
    site.script("/api/song/lyric", {Reply::json(200, R"({"lrc":{"lyric":"[00:01.00]x"}})")});
    auto client = fast_client();
    auto found = netease_lyrics(client, "A", "B");
    auto targets = site.targets();
    if (c.lyric_target.empty()) {
      EXPECT_EQ(error_text(found), "Not found: lyrics not found") << c.search_body;
      EXPECT_EQ(targets.size(), 1u) << c.search_body;
    } else {
      ASSERT_TRUE(found.ok()) << c.search_body << ": " << error_text(found);
      ASSERT_EQ(targets.size(), 2u);
      EXPECT_EQ(targets[1], c.lyric_target);
    }
  }
}

// Status is ignored on both requests. A 404 search still yields id 9, and a 500 lyric reply with
// lrc.lyric still gives "x". A blank or non-string lyric, or no lrc member, is not found. A body
// that is not JSON is a network failure.
TEST_F(NetEase, ReadsTheLyricWhateverTheStatus) {
  struct Case {
    Reply lyric;
    std::string answer;  // the plain text, or the failure's page text
  };
  const std::vector<Case> cases = {
      {Reply::json(500, R"({"lrc":{"lyric":"[00:01.00]x"}})"), "x"},
      {Reply::json(200, R"({"lrc":{"lyric":" \n "}})"), "Not found: lyrics not found"},
      {Reply::json(200, R"({"lrc":{"lyric":5}})"), "Not found: lyrics not found"},
      {Reply::json(200, R"({"nolyric":true})"), "Not found: lyrics not found"},
      {Reply::text(200, "<html>"), "network: "},
  };
  for (const auto& c : cases) {
    fakes::ScriptedSite site;
    ASSERT_TRUE(site.start());
    set_endpoint_override("netease", site.url());
    site.script("/api/search/get/web", {Reply::json(404, R"({"result":{"songs":[{"id":9}]}})")});
    site.script("/api/song/lyric", {c.lyric});
    auto client = fast_client();
    auto found = netease_lyrics(client, "A", "B");
    std::string answer = found.ok() ? found->plain : error_text(found);
    // The comparison is by prefix, so the "network: " case need not know the transport text.
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.lyric.body << " gave " << answer;
  }
}

class LyricsOvh : public AgainstFakeLyrics {};

// Artist and title each become one percent-encoded path segment, so "/" is sent as %2F and "?" as
// %3F.
TEST_F(LyricsOvh, SendsSlashesEncodedInThePath) {
  sites.lyricsovh.fallback(Reply::json(200, R"({"lyrics":"x"})"));
  auto client = fast_client();
  ASSERT_TRUE(lyricsovh_lyrics(client, "AC/DC", "What? Now").ok());
  EXPECT_EQ(sites.lyricsovh.targets(), std::vector<std::string>{"/v1/AC%2FDC/What%3F%20Now"});
}

// A 404 is not found even with a lyrics member. Other failing statuses carry their reason phrase,
// unlike lrclib's bare "lrclib HTTP 503", and 599 reads "<unknown status code>". The "=" prefix
// keeps a found text apart from an error text.
TEST_F(LyricsOvh, AnswersByStatusAndBody) {
  struct Case {
    Reply reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Reply::json(404, R"({"lyrics":"x"})"), "Not found: lyrics not found"},
      {Reply::json(500, "{}"), "lyricsovh HTTP 500 Internal Server Error"},
      {Reply::json(503, "{}"), "lyricsovh HTTP 503 Service Unavailable"},
      {Reply::json(599, "{}"), "lyricsovh HTTP 599 <unknown status code>"},
      {Reply::text(200, "<html>not json</html>"), "network: "},
      {Reply::json(200, R"({"lyrics":"  "})"), "Not found: lyrics not found"},
      {Reply::json(200, R"({"lyrics":null})"), "Not found: lyrics not found"},
      {Reply::json(200, R"({"lyrics":"Paroles\r\nline two  "})"), "=Paroles\nline two"},
  };
  for (const auto& c : cases) {
    // The fallback is replaced on each pass, and the client is rebuilt, so each case sees only its
    // own reply.
    sites.lyricsovh.fallback(c.reply);
    auto client = fast_client();
    auto found = lyricsovh_lyrics(client, "A", "B");
    std::string answer = found.ok() ? "=" + found->plain : error_text(found);
    if (c.answer == "network: ") {
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

class ChartLyrics : public AgainstFakeLyrics {};

// Only the first <Lyric> and the next </Lyric> count, and the reply is read despite status 500.
// Entities decode as the first case shows, CRLF becomes LF, and invalid bytes are replaced. A
// self-closed, empty or unclosed element, or a close before the open, is not found.
TEST_F(ChartLyrics, CutsTheTextBetweenTheMarkers) {
  struct Case {
    std::string body, answer;
  };
  const std::vector<Case> cases = {
      {"<r><Lyric>a &amp;lt; b &amp;amp; c &lt;i&gt;</Lyric></r>", "=a < b &amp; c <i>"},
      {"<Lyric>one\r\ntwo\r\n</Lyric><Lyric>other</Lyric>", "=one\ntwo"},
      {"<Lyric />", "Not found: lyrics not found"},
      {"<Lyric></Lyric>", "Not found: lyrics not found"},
      {"<Lyric> &#39; </Lyric>", "='"},
      {"<Lyric>no end", "Not found: lyrics not found"},
      {"</Lyric> before <Lyric>", "Not found: lyrics not found"},
      {"<Lyric>caf\xE9</Lyric>", "=caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    sites.chartlyrics.fallback(Reply::text(500, c.body, "text/xml"));
    auto client = fast_client();
    auto found = chartlyrics_lyrics(client, "A", "B");
    EXPECT_EQ(found.ok() ? "=" + found->plain : error_text(found), c.answer) << c.body;
  }
}

}  // namespace
}  // namespace kvl::lyrics
