// fetch_song_facts against the fake sites: Songfacts, Songtell and Genius.
#include <gtest/gtest.h>

#include "facts/commands.h"
#include "facts/song_facts.h"
#include "fakes/facts/fake_facts.h"
#include "lib/endpoints.h"
#include "support/dispatch.h"

namespace kvl::facts {
namespace {

using Texts = std::vector<std::string>;
using fakes::Reply;

// These helpers build scripted fake-site replies that differ only in content type: HTML for the
// Songfacts and Songtell pages, JSON for the Genius API.
Reply page(std::string body, int status = 200) {
  return Reply::text(status, std::move(body), "text/html; charset=utf-8");
}
Reply genius_json(std::string body, int status = 200) {
  return Reply::text(status, std::move(body), "application/json; charset=utf-8");
}

// Only the first item survives in every expected outcome below. The second is too short, and the
// third has no spaces.
const std::string kFactList =
    R"(<ul class="songfacts-results"><li>Written on a ferry crossing at night.</li>)"
    R"(<li>Too short here</li><li>Nospacesinthisverylongfactlinehere</li></ul>)";

// Each case starts the fake sites and points the endpoints at them. TearDown clears the overrides
// so that no later case still reaches this case's fake.
class SongFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    fake.point_endpoints();
  }
  void TearDown() override { clear_endpoint_overrides(); }

  // This flattens either result into one string, compact JSON on success and the error text on
  // failure, so each table row compares one value.
  std::string outcome(std::string artist, std::string title, std::string provider) {
    auto r = song_facts(artist, title, provider);
    if (!r.ok()) return command_error_text(r.error());
    ordered_json j = *r;
    return j.dump();
  }
  fakes::FakeFacts fake;
};

// The search page holds a foreign link, an empty "/facts/" link and the band's link. The cases
// show that "Quiet Hours" and "The The Quiet Hours" both pick the "-band" link, an empty artist
// takes the first usable link, and an unmatched artist is an error. The title is trimmed and
// percent-encoded into the search path.
TEST_F(SongFacts, SongfactsChoosesTheArtistsLink) {
  fake.script("/songfacts/search/songs/Harbor%20Lights",
              {page(R"(<a href="/facts/someone-else/harbor-lights">x</a>)"
                    R"(<a href="/facts/">empty</a>)"
                    R"(<a href="/facts/the-quiet-hours-band/harbor-lights">y</a>)")});
  fake.script("/songfacts/facts/the-quiet-hours-band/harbor-lights", {page(kFactList)});
  fake.script("/songfacts/facts/someone-else/harbor-lights", {page(kFactList)});
  struct Case {
    std::string artist;
    std::string want;
  };
  // sourceUrl is the chosen relative link joined onto the fake's songfacts address.
  const std::string base = fake.url() + "/songfacts";
  const std::vector<Case> cases = {
      {"Quiet Hours", R"({"source":"songfacts","sourceUrl":")" + base +
                          R"(/facts/the-quiet-hours-band/harbor-lights","facts":["Written on a ferry crossing at night."]})"},
      {"The The Quiet Hours", R"({"source":"songfacts","sourceUrl":")" + base +
                                  R"(/facts/the-quiet-hours-band/harbor-lights","facts":["Written on a ferry crossing at night."]})"},
      {"", R"({"source":"songfacts","sourceUrl":")" + base +
               R"(/facts/someone-else/harbor-lights","facts":["Written on a ferry crossing at night."]})"},
      {"Nobody", "Not found: no result for this artist"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.artist, " Harbor Lights ", "songfacts"), c.want) << c.artist;
}

// A page may aim the next request at this computer by a spelling only libcurl reads as an
// address, or by a redirect; neither reaches the service running here.
TEST_F(SongFacts, NoLinkOrRedirectReachesALocalAddress) {
  // This server stands for a service on this computer and would answer any path with a valid fact
  // list. Any request that reached it would show up both as facts and in its targets.
  fakes::RecordingServer inside;
  inside.get("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFactList, "text/html");
  });
  ASSERT_TRUE(inside.start());
  // The fake facts page answers with this 302, which sends the client on to the local server.
  Reply moved = page("", 302);
  moved.headers = {{"Location", inside.url() + "/facts/a/t"}};
  // This is the one-slash spelling, which libcurl reads as an address of its own.
  const std::string one_slash = "http:/127.0.0.1:" + std::to_string(inside.port());
  struct Case {
    std::string link;
    std::optional<Reply> facts_page;
    std::string want;
  };
  // The first two links are refused at search time, so no song is found. The third is an ordinary
  // relative link, but its redirect is refused when the connection is made and comes back as a
  // network error.
  const std::vector<Case> cases = {
      {one_slash + "/facts/a/t", std::nullopt, "Not found: song not found"},
      {"HTTP:/127.1:" + std::to_string(inside.port()) + "/facts/a/t", std::nullopt,
       "Not found: song not found"},
      {"/facts/a/t", moved, "network: refused to connect to 127.0.0.1"},
  };
  for (const auto& c : cases) {
    fake.script("/songfacts/search/songs/T", {page("<a href=\"" + c.link + "\">x</a>")});
    if (c.facts_page) fake.script("/songfacts/facts/a/t", {*c.facts_page});
    EXPECT_EQ(outcome("A", "T", "songfacts"), c.want) << c.link;
  }
  // An empty target list proves that no case, in either way, got through to the local server.
  EXPECT_EQ(inside.targets(), std::vector<std::string>{});
}

// Each row pairs search and facts replies with the error text they must produce. An empty facts
// list is for rows where the facts page is never requested.
TEST_F(SongFacts, SongfactsFailures) {
  struct Case {
    std::vector<Reply> search;
    std::vector<Reply> facts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{page("<p>nothing</p>")}, {}, "Not found: song not found"},
      {{page("", 404)}, {}, "Not found: not found"},
      {{page("", 500)}, {}, "HTTP 500"},
      {{page(R"(<a href="/facts/a/t">)")}, {page("<ul>no marker</ul>")}, "Not found: no facts"},
      {{page(R"(<a href="/facts/a/t">)")}, {page(R"(<ul class="songfacts-results"><li>never closed)")},
       "Not found: no facts"},
      {{page(R"(<a href="/facts/a/t">)")}, {page(R"(<ul class="songfacts-results"><li>tiny</li></ul>)")},
       "Not found: no facts found"},
      // A link that points into this computer is no result, and is never requested.
      {{page(R"(<a href="http://127.0.0.1:1/facts/a/t">)")}, {}, "Not found: song not found"},
  };
  // Both paths are scripted again on every row, so no reply carries over from an earlier row.
  for (const auto& c : cases) {
    fake.script("/songfacts/search/songs/T", c.search);
    fake.script("/songfacts/facts/a/t", c.facts);
    EXPECT_EQ(outcome("", "T", "songfacts"), c.want);
  }
  // Every request sent in the whole table must carry the desktop user agent.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("User-Agent"), std::string(kDesktopUserAgent));
}

// The direct song page answers 404, so the artist page is read instead. Its first link whose last
// segment is the title slug is followed, trailing slash included, and that slash is kept in
// sourceUrl.
TEST_F(SongFacts, SongtellFallsBackToTheArtistPage) {
  const std::string long_para =
      "<p>This song is about leaving a harbour town before the lights go out.</p>";
  fake.script("/songtell/quiet-hours/harbor-lights", {page("", 404)});
  fake.script("/songtell/quiet-hours",
              {page(R"(<a href="/quiet-hours/other">o</a><a href="/quiet-hours/harbor-lights/">h</a>)"
                    R"(<a href="/x/harbor-lights">second</a>)")});
  fake.script("/songtell/quiet-hours/harbor-lights/", {page(long_para)});
  EXPECT_EQ(outcome("Quiet Hours", "Harbor Lights", "songtell"),
            R"({"source":"songtell","sourceUrl":")" + fake.url() +
                R"(/songtell/quiet-hours/harbor-lights/","facts":["This song is about leaving a harbour town before the lights go out."]})");

  // The first qualifying link gives no texts: no later link is tried.
  fake.script("/songtell/quiet-hours/harbor-lights/", {page("<p>short</p>")});
  // The first qualifying link is still followed, but its short paragraph yields no facts.
  EXPECT_EQ(outcome("Quiet Hours", "Harbor Lights", "songtell"), "Not found: song not found");
  fake.script("/songtell/quiet-hours", {page("", 500)});
  // A failing artist page ends as "song not found" too, not as an HTTP error.
  EXPECT_EQ(outcome("Quiet Hours", "Harbor Lights", "songtell"), "Not found: song not found");
}

// The meta description is used when the paragraphs are too short. Attribute names may be uppercase
// and the value single-quoted, with entities decoded. A 19-character description and an unquoted
// value both give nothing.
TEST(SongtellTexts, MetaDescriptionWhenParagraphsAreShort) {
  EXPECT_EQ(songtell_texts(R"(<p>short</p><META NAME="description" CONTENT='A &amp; B: the meaning of the song.'>)"),
            (Texts{"A & B: the meaning of the song."}));
  EXPECT_TRUE(songtell_texts(R"(<meta name="description" content="nineteen characters">)").empty());
  EXPECT_TRUE(songtell_texts(R"(<meta name="description" content=unquoted>)").empty());
  EXPECT_TRUE(songtell_texts("<p>nothing</p>").empty());
}

// The query is the title then the artist, trimmed and percent-encoded. Sections are searched until
// the first hit whose type is song, and its id (77) and url are used. The first description
// paragraph, "First part." at 11 characters, is dropped. The search sends exactly two requests,
// the first asking for JSON.
TEST_F(SongFacts, GeniusFindsTheFirstSongHitAndReadsItsDescription) {
  fake.script("/genius/api/search/multi?q=Harbor%20Lights%20Quiet%20Hours",
              {genius_json(R"({"response":{"sections":[
                  {"type":"top","hits":[{"type":"article","result":{"id":1}}]},
                  {"type":"none"},
                  {"type":"song","hits":[{"type":"song","result":{"id":77,"url":"https://g.example/77"}}]}]}})")});
  fake.script("/genius/api/songs/77?text_format=plain",
              {genius_json(R"({"response":{"song":{"description":{"plain":"First part.\n\nThe second paragraph\nof the story."}}}})")});
  EXPECT_EQ(outcome(" Quiet Hours ", " Harbor Lights ", "genius"),
            R"({"source":"genius","sourceUrl":"https://g.example/77","facts":["The second paragraph of the story."]})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

// An HTML content type counts as blocked even at status 200, and so do 403 and 429, while 404
// stays a plain HTTP error. A string id or missing sections mean no song was found. A song hit
// with no url gives an empty sourceUrl.
TEST_F(SongFacts, GeniusStatusAndShapeTable) {
  const std::string search = "/genius/api/search/multi?q=T";
  const std::string song = "/genius/api/songs/5?text_format=plain";
  const std::string one_hit = R"({"response":{"sections":[{"hits":[{"type":"song","result":{"id":5}}]}]}})";
  struct Case {
    Reply search_reply;
    Reply song_reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Reply::text(200, "<html>", "text/html; charset=utf-8"), {}, "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 200)"},
      {genius_json("{}", 403), {}, "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)"},
      {genius_json("{}", 429), {}, "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 429)"},
      {genius_json("{}", 404), {}, "HTTP 404"},
      {genius_json("not json"), {}, "network: error decoding response body"},
      {genius_json(R"({"response":{"sections":[{"hits":[{"type":"song","result":{"id":"5"}}]}]}})"), {},
       "Not found: song not found"},
      {genius_json(R"({"response":{}})"), {}, "Not found: song not found"},
      {genius_json(one_hit), genius_json(R"({"response":{"song":{"description":{"plain":" ? "}}}})"),
       "Not found: no description"},
      {genius_json(one_hit), Reply::text(200, "<html>", "text/html"),
       "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 200)"},
      {genius_json(one_hit), genius_json(R"({"response":{"song":{"description":{"plain":"A long enough paragraph."}}}})"),
       R"({"source":"genius","sourceUrl":"","facts":["A long enough paragraph."]})"},
  };
  // Both replies are scripted again on every row, so no reply carries over from an earlier row.
  for (const auto& c : cases) {
    fake.script(search, {c.search_reply});
    fake.script(song, {c.song_reply});
    EXPECT_EQ(outcome("", "T", "genius"), c.want) << c.search_reply.body;
  }
  fake.script("/genius/api/search/multi?q=", {genius_json(R"({"response":{}})")});
  // A title of one space trims to nothing, leaving the query parameter empty.
  EXPECT_EQ(outcome("", " ", "genius"), "Not found: song not found");
}

TEST_F(SongFacts, UnknownProviderAndTheDispatcher) {
  // Provider names are case-sensitive. An unknown provider fails before any request is sent.
  EXPECT_EQ(outcome("a", "b", "Songfacts"), "unknown facts provider: Songfacts");
  EXPECT_TRUE(fake.requests().empty());
  NullHost host;
  Dispatcher dispatcher{host};
  register_facts_commands(dispatcher);
  auto answer = start_command(dispatcher, "fetch_song_facts",
                              {{"artist", "a"}, {"title", "b"}, {"provider", "nope"}})
                    .get();
  // Through the dispatcher, the same text comes back as an Error answer.
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.body, "unknown facts provider: nope");
}

}  // namespace
}  // namespace kvl::facts
