// LRCLIB: the request addresses, the resend on 429 and 5xx, the search fallback and its choice,
// and the record the lyrics commands answer.
#include "lyrics/lrclib.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lyrics_env.h"

namespace kvl::lyrics {
namespace {

// kEntryBoth has both texts and kEntryPlain has a null synced member. An answer therefore shows
// which entry was taken: "plain B" with a synced line, or "plain A" with an empty synced text.
const std::string kEntryBoth = R"({"plainLyrics":"plain B","syncedLyrics":"[00:01.00]B"})";
const std::string kEntryPlain = R"({"plainLyrics":"plain A","syncedLyrics":null})";

// Each test gets the fixture's fake sites started and every lyrics endpoint pointed at them.
// TearDown clears the overrides again.
class Lrclib : public AgainstFakeLyrics {};

// Each case expects one get target and one search target. Names are trimmed first, including the
// non-ASCII blanks of the fourth case. Every byte outside letters, digits and "-._~" is then
// percent-encoded. An empty name leaves an empty get value, and it drops out of the search query
// together with its %20 separator.
TEST_F(Lrclib, EncodesNamesByteByByteAfterTrimming) {
  struct Case {
    std::string artist, title, get_target, search_target;
  };
  const std::vector<Case> cases = {
      {" Bj\xC3\xB6rk ", "J\xC3\xB3ga", "/api/get?artist_name=Bj%C3%B6rk&track_name=J%C3%B3ga",
       "/api/search?q=Bj%C3%B6rk%20J%C3%B3ga"},
      {"A/B?&=+", "x y", "/api/get?artist_name=A%2FB%3F%26%3D%2B&track_name=x%20y",
       "/api/search?q=A%2FB%3F%26%3D%2B%20x%20y"},
      {"", "Song", "/api/get?artist_name=&track_name=Song", "/api/search?q=Song"},
      {"Band", "\xC2\xA0\tSong\xE3\x80\x80", "/api/get?artist_name=Band&track_name=Song",
       "/api/search?q=Band%20Song"},
      {"a-b.c_d~e", " ", "/api/get?artist_name=a-b.c_d~e&track_name=",
       "/api/search?q=a-b.c_d~e"},
  };
  // Every route not scripted answers 404, so each get falls through to the search.
  sites.lrclib.fallback(Reply::json(404, "{}"));
  for (const auto& c : cases) {
    // The search is scripted again on each pass to answer "[]", so the lookup ends there and
    // records exactly one get and one search per case.
    sites.lrclib.script("/api/search", {Reply::json(200, "[]")});
    auto client = fast_client();
    (void)lrclib_get(client, c.artist, c.title, std::chrono::milliseconds(0));
    // targets() accumulates across all cases on the one fixture site, so only the last two entries
    // belong to the current case.
    auto targets = sites.lrclib.targets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[targets.size() - 2], c.get_target) << c.artist << "|" << c.title;
    EXPECT_EQ(targets.back(), c.search_target) << c.artist << "|" << c.title;
  }
}

// These cases pin the resend and fallback rules. A 429 or 5xx is sent once more, and a 401 is not.
// A 404, or a 200 without usable text, moves on to the search. The last status seen is the one
// reported, as 500 then 502 gives "lrclib HTTP 502". "at most four requests" shows two gets and
// two searches as the ceiling.
TEST_F(Lrclib, FollowsTheStatusScripts) {
  const std::string get = "/api/get?artist_name=A&track_name=B";
  const std::string search = "/api/search?q=A%20B";
  struct Case {
    std::string name;
    std::vector<Reply> get_replies, search_replies;
    std::string answer;  // "plain|synced|address" or the page text of the failure
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases = {
      {"503 twice ends the lookup",
       {Reply::json(503, "{}"), Reply::json(503, "{}")},
       {Reply::json(200, "[" + kEntryBoth + "]")},
       "lrclib HTTP 503",
       {get, get}},
      {"503 then 404 searches",
       {Reply::json(503, "{}"), Reply::json(404, "{}")},
       {Reply::json(200, "[" + kEntryBoth + "]")},
       "plain B|[00:01.00]B|" + search,
       {get, get, search}},
      {"429 then 200 answers the get",
       {Reply::json(429, "{}"), Reply::json(200, kEntryPlain)},
       {},
       "plain A||" + get,
       {get, get}},
      {"500 then 502: the second status stands",
       {Reply::json(500, "{}"), Reply::json(502, "{}")},
       {},
       "lrclib HTTP 502",
       {get, get}},
      {"401 is not resent",
       {Reply::json(401, "{}")},
       {},
       "lrclib HTTP 401",
       {get}},
      {"blank members search",
       {Reply::json(200, R"({"plainLyrics":"  \r\n ","syncedLyrics":null})")},
       {Reply::json(200, "[" + kEntryBoth + "]")},
       "plain B|[00:01.00]B|" + search,
       {get, search}},
      {"an answer that is no object searches",
       {Reply::json(200, "[1,2]")},
       {Reply::json(200, "[" + kEntryPlain + "]")},
       "plain A||" + search,
       {get, search}},
      {"synced text alone is enough",
       {Reply::json(200, R"({"plainLyrics":null,"syncedLyrics":"[00:01.00]la"})")},
       {},
       "|[00:01.00]la|" + get,
       {get}},
      {"at most four requests",
       {Reply::json(503, "{}"), Reply::json(404, "{}")},
       {Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(200, "[" + kEntryBoth + "]")},
       "lrclib HTTP 503",
       {get, get, search, search}},
      {"search 404 is a status failure",
       {Reply::json(404, "{}")},
       {Reply::json(404, "{}")},
       "lrclib HTTP 404",
       {get, search}},
      {"search answering [] finds nothing",
       {Reply::json(404, "{}")},
       {Reply::json(200, "[]")},
       "Not found: lyrics not found",
       {get, search}},
      {"search answering an object finds nothing",
       {Reply::json(404, "{}")},
       {Reply::json(200, R"({"plainLyrics":"x"})")},
       "Not found: lyrics not found",
       {get, search}},
      {"search entries without text find nothing",
       {Reply::json(404, "{}")},
       {Reply::json(200, R"([{},null,{"plainLyrics":" ","syncedLyrics":7}])")},
       "Not found: lyrics not found",
       {get, search}},
  };
  // Each case starts its own FakeLyrics and repoints the lrclib override at it. Scripts and
  // recorded targets from one case cannot leak into the next; the fixture's sites stay idle here.
  for (const auto& c : cases) {
    fakes::FakeLyrics fresh;
    ASSERT_TRUE(fresh.lrclib.start());
    set_endpoint_override("lrclib", fresh.lrclib.url());
    fresh.lrclib.script(get, c.get_replies);
    fresh.lrclib.script(search, c.search_replies);
    auto client = fast_client();
    auto found = lrclib_get(client, "A", "B", std::chrono::milliseconds(0));
    // The address is cut after the fake site's base url, so only path and query are compared. For
    // example, "503 then 404 searches" gives "plain B|[00:01.00]B|/api/search?q=A%20B".
    std::string answer = found.ok() ? found->plain + "|" + found->synced + "|" +
                                          found->address.substr(fresh.lrclib.url().size())
                                    : command_error_text(found.error());
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(fresh.lrclib.targets(), c.targets) << c.name;
  }
}

// An HTML body with status 200 must surface as a "network: " failure on either route, not as not
// found. The unscripted route answers 404, which lets the get fall through when the search is the
// route under test.
TEST_F(Lrclib, BodiesThatAreNotJsonAreNetworkFailures) {
  for (const std::string route : {"/api/get", "/api/search"}) {
    fakes::FakeLyrics fresh;
    ASSERT_TRUE(fresh.lrclib.start());
    set_endpoint_override("lrclib", fresh.lrclib.url());
    fresh.lrclib.fallback(Reply::json(404, "{}"));
    fresh.lrclib.script(route, {Reply::text(200, "<html>busy</html>")});
    auto client = fast_client();
    auto found = lrclib_get(client, "A", "B", std::chrono::milliseconds(0));
    EXPECT_TRUE(error_text(found).starts_with("network: ")) << route << ": " << error_text(found);
  }
}

// Each byte that is not valid UTF-8 becomes the replacement character, whose UTF-8 form is EF BF
// BD. So "caf\xE9 \xFF" keeps its five other bytes and gains two replacements.
TEST_F(Lrclib, ReplacesInvalidUtf8InTheAnswer) {
  sites.lrclib.script("/api/get", {Reply::json(200, "{\"plainLyrics\":\"caf\xE9 \xFF\"}")});
  auto client = fast_client();
  auto found = lrclib_get(client, "A", "B");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(found->plain, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// Entries are walked in order, and the first one with non-blank synced text wins. Only if none has
// synced text is the first non-blank plain one taken. The texts come from that one entry alone:
// "synced without plain" returns an empty plain text rather than the earlier "p". Entries that are
// not objects are skipped.
TEST_F(Lrclib, SearchPrefersTheFirstSyncedEntry) {
  struct Case {
    std::string name, entries, plain, synced;
  };
  const std::vector<Case> cases = {
      {"synced wins although second", "[" + kEntryPlain + "," + kEntryBoth + "]", "plain B",
       "[00:01.00]B"},
      {"first plain when none is synced",
       R"([{"plainLyrics":""},{"plainLyrics":"one"},{"plainLyrics":"two"}])", "one", ""},
      {"synced without plain", R"([{"plainLyrics":"p"},{"syncedLyrics":"[00:02.00]s"}])", "",
       "[00:02.00]s"},
      {"entries that are no objects are passed over", R"([3,"x",[],{"plainLyrics":"p"}])", "p",
       ""},
  };
  for (const auto& c : cases) {
    sites.lrclib.script("/api/search", {Reply::json(200, c.entries)});
    auto client = fast_client();
    auto found = lrclib_search(client, "A", "B", std::chrono::milliseconds(0));
    ASSERT_TRUE(found.ok()) << c.name << ": " << error_text(found);
    EXPECT_EQ(found->plain, c.plain) << c.name;
    EXPECT_EQ(found->synced, c.synced) << c.name;
  }
}

// This call passes no delay, so lrclib_get waits its own default before resending. The 503 then
// 200 sequence must therefore take at least 1.5 s, and exactly two requests are recorded.
TEST_F(Lrclib, ResendsAfterTheRealDelay) {
  sites.lrclib.script("/api/get", {Reply::json(503, "{}"), Reply::json(200, kEntryPlain)});
  auto client = fast_client();
  auto started = std::chrono::steady_clock::now();
  auto found = lrclib_get(client, "A", "B");
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(sites.lrclib.targets().size(), 2u);
}

// Reply::hang keeps the get open until the client's 400 ms total timeout from fast(). The
// transport failure reads "network: ". Unlike a 5xx, it is not sent again, so one target is
// recorded.
TEST_F(Lrclib, AServerThatNeverAnswersIsATransportFailureNotResent) {
  sites.lrclib.script("/api/get", {Reply::hang()});
  auto client = fast_client();
  auto found = lrclib_get(client, "A", "B", std::chrono::milliseconds(0));
  EXPECT_TRUE(error_text(found).starts_with("network: ")) << error_text(found);
  EXPECT_EQ(sites.lrclib.targets().size(), 1u);
}

// json_text returns text only when the body is an object and the member is a string. The text is
// trimmed at both ends, including Unicode blanks. CRLF becomes LF and trailing blank lines go,
// while a lone \r stays. Inner spaces before a break stay too, as in "line one  \nline two".
TEST(JsonText, ReadsOnlyStringMembersCleaned) {
  struct Case {
    std::string body, want;
  };
  const std::vector<Case> cases = {
      {R"({"k":"text"})", "text"},
      {R"({"k":"  line one  \r\nline two \r\n\r\n  "})", "line one  \nline two"},
      {R"({"k":"a\rb"})", "a\rb"},
      {"{\"k\":\"\xC2\xA0x\xE3\x80\x80\"}", "x"},
      {R"({"k":null})", ""},
      {R"({"k":12})", ""},
      {R"({"k":["x"]})", ""},
      {R"({"other":"x"})", ""},
      {R"(["k"])", ""},
      {R"("k")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(json::parse(c.body), "k"), c.want) << c.body;
  }
}

// write_lyrics_result writes plain, synced, source and sourceUrl in that order with no spaces.
// Quotes, backslashes, newlines and tabs are escaped JSON-style. Valid multibyte UTF-8 passes
// unescaped, and an invalid byte becomes EF BF BD.
TEST(WriteLyricsResult, WritesTheFourMembersCompactInOrder) {
  struct Case {
    LyricsResult result;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a\n\"b\"", "", "lrclib", "https://lrclib.net/api/get?artist_name=A&track_name=B"},
       R"({"plain":"a\n\"b\"","synced":"","source":"lrclib","sourceUrl":"https://lrclib.net/api/get?artist_name=A&track_name=B"})"},
      {{"Bj\xC3\xB6rk\t\\", "[00:01.00]x", "genius", ""},
       "{\"plain\":\"Bj\xC3\xB6rk\\t\\\\\",\"synced\":\"[00:01.00]x\",\"source\":\"genius\","
       "\"sourceUrl\":\"\"}"},
      {{"bad \xFF", "", "", ""},
       "{\"plain\":\"bad \xEF\xBF\xBD\",\"synced\":\"\",\"source\":\"\",\"sourceUrl\":\"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_lyrics_result(c.result), c.want);
}

}  // namespace
}  // namespace kvl::lyrics
