// The three lyrics commands as the page reaches them: through the dispatcher, answered as text.
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include "lyrics/lyrics_commands.h"
#include "lyrics_env.h"
#include "support/dispatch.h"

namespace kvl::lyrics {
namespace {

// Fixture that wires the lyrics commands into a real Dispatcher over the fake lyrics sites, so
// each test reaches a command by name and gets its answer as one string.
class LyricsThroughTheDispatcher : public AgainstFakeLyrics {
 protected:
  // The base SetUp runs first, then the sample songs are served and the commands registered, so
  // every test starts with all three commands reachable.
  void SetUp() override {
    AgainstFakeLyrics::SetUp();
    sites.serve_sample_songs();
    register_lyrics_commands(dispatcher);
  }
  // "json <body>" or "error <text>".
  std::string call(std::string_view name, const json& args) {
    Answer a = start_command(dispatcher, name, args).get();
    // Prefixing the answer kind lets one string comparison check success and failure together; an
    // error's body is its message, e.g. "error Not found: lrclib: Not found: lyrics not found".
    return (a.kind == Answer::Kind::Error ? "error " : "json ") + a.body;
  }
  // host is declared before dispatcher because members are built in declaration order and
  // dispatcher is built from host.
  NullHost host;
  Dispatcher dispatcher{host};
};

// Error texts nest: the outer kind, then the site name, then the provider's own message, so an
// empty site name leaves an empty slot, giving "Not found: : unknown lyrics provider: ". A search
// with no match answers "json []" rather than an error, unlike the two fetch commands.
TEST_F(LyricsThroughTheDispatcher, AnswersThePageTexts) {
  const std::string lrclib = sites.lrclib.url();
  struct Case {
    std::string name;
    json args;
    std::string want;
  };
  // Expected source addresses are built from each fake site's url, with artist and title encoded,
  // spaces as %20, so they match whatever address the site has.
  const std::vector<Case> cases = {
      {"fetch_lyrics",
       {{"artist", "The Band"}, {"title", "Blue Sky"}, {"site", "lyricsovh"}},
       R"(json {"plain":"Blue sky over me\nNothing but blue skies","synced":"","source":"lyricsovh","sourceUrl":")" +
           sites.lyricsovh.url() + R"(/v1/The%20Band/Blue%20Sky"})"},
      {"fetch_lyrics",
       {{"artist", "Nobody"}, {"title", "Blue Sky"}, {"site", "lrclib"}},
       "error Not found: lrclib: Not found: lyrics not found"},
      {"fetch_lyrics",
       {{"artist", "The Band"}, {"title", "Blue Sky"}, {"site", ""}},
       "error Not found: : unknown lyrics provider: "},
      {"fetch_synced_lyrics",
       {{"artist", "The Band"}, {"title", "Blue Sky"}},
       R"(json {"plain":"Blue sky over me\nNothing but blue skies","synced":"[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies","source":"lrclib","sourceUrl":")" +
           lrclib + R"(/api/get?artist_name=The%20Band&track_name=Blue%20Sky"})"},
      {"fetch_synced_lyrics",
       {{"artist", "Nobody"}, {"title", "Blue Sky"}},
       "error Not found: lrclib: Not found: lyrics not found"},
      {"search_lyrics",
       {{"artist", "The Band"}, {"title", "Blue Sky"}},
       R"(json [{"name":"Blue Sky","artist":"The Band","album":"Skies","duration":215.0,"plain":"Blue sky over me\nNothing but blue skies","synced":"[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies","source":"lrclib"}])"},
      {"search_lyrics", {{"artist", "Nobody"}, {"title", "Blue Sky"}}, "json []"},
  };
  // Streaming the name and arguments onto a failure shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args;
}

// Without a "site" argument fetch_lyrics must fail with a message naming "site", and lrclib's
// empty target list shows the check comes before any request.
TEST_F(LyricsThroughTheDispatcher, RefusesAMissingArgumentBeforeAnyRequest) {
  std::string answer = call("fetch_lyrics", {{"artist", "The Band"}, {"title", "Blue Sky"}});
  EXPECT_TRUE(answer.starts_with("error ")) << answer;
  EXPECT_NE(answer.find("site"), std::string::npos) << answer;
  EXPECT_TRUE(sites.lrclib.targets().empty());
}

}  // namespace
}  // namespace kvl::lyrics
