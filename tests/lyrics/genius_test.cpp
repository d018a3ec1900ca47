// Genius: the search request, which hit is taken, and the page fetch.
#include "lyrics/genius.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lyrics_env.h"

namespace kvl::lyrics {
namespace {

// Fixture that builds fake Genius search answers and pages, so each case decides which hit is
// taken from the text that comes back.
class Genius : public AgainstFakeLyrics {
 protected:
  // A search answer holding `hits` (JSON text) in one section of type `type`.
  static std::string answer(const std::string& hits, const std::string& type = "song") {
    return R"({"response":{"sections":[{"type":")" + type + R"(","hits":[)" + hits + "]}]}}";
  }
  // The hit's url points at the fake Genius site; with an empty artist, primary_artist is left
  // out, and matching then treats the hit as fitting any artist.
  std::string hit(const std::string& title, const std::string& artist, const std::string& path,
                  const std::string& type = "song") {
    std::string result = R"("title":")" + title + R"(","url":")" + sites.genius.url() + path + "\"";
    if (!artist.empty()) result += R"(,"primary_artist":{"name":")" + artist + "\"}";
    return R"({"type":")" + type + R"(","result":{)" + result + "}}";
  }
  // Each page's container holds the page's own name, so the text found names the hit that was
  // taken.
  void pages() {
    for (std::string name : {"/one", "/two"}) {
      sites.genius.script(name, {Reply::text(200, R"(<div data-lyrics-container="true">)" +
                                                      name.substr(1) + "</div>")});
    }
  }
  // The page text found, or the failure's page text.
  std::string lookup(const std::string& search_answer, std::string artist = "The Band",
                     std::string title = "Blue Sky") {
    sites.genius.script("/api/search/multi", {Reply::json(200, search_answer)});
    auto client = fast_client();
    auto found = genius_lyrics(client, artist, title);
    // Success and failure both come back as one string, so a table can expect either.
    return found.ok() ? found->plain : error_text(found);
  }
};

// The search asks for the title before the artist, "Blue Sky The Band" with spaces as %20, then
// fetches the hit's page; both requests must carry genius_user_agent exactly once.
TEST_F(Genius, SearchesTitleFirstAndSendsItsAgentTwice) {
  sites.serve_sample_songs();
  auto client = fast_client();
  auto found = genius_lyrics(client, "The Band", "Blue Sky");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(found->plain, "Blue sky over me\nNothing but blue skies");
  EXPECT_EQ(found->synced, "");
  EXPECT_EQ(found->address, sites.genius.url() + "/The-band-blue-sky-lyrics");
  EXPECT_EQ(sites.genius.targets(),
            (std::vector<std::string>{"/api/search/multi?q=Blue%20Sky%20The%20Band",
                                      "/The-band-blue-sky-lyrics"}));
  for (const auto& r : sites.genius.requests()) {
    EXPECT_EQ(r.header("User-Agent"), std::string(genius_user_agent)) << r.path;
    auto names = r.header_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "User-Agent"), 1) << r.path;
  }
}

// Titles are compared after strip_brackets, so "(Live)" strips to nothing and matches nothing, and
// a one-letter title matches any title. A blank artist matches nothing, yet "Band, The" matches
// "The Band". Sections of type "lyric", hits not of type "song" and hits whose url is not text are
// passed over, and a section whose hits are an object counts as empty.
TEST_F(Genius, TakesTheFirstMatchingSongHit) {
  pages();
  struct Case {
    std::string name, search_answer, artist, title, want;
  };
  const std::string none = "Not found: lyrics not found";
  const std::vector<Case> cases = {
      {"brackets are left out of the comparison",
       answer(hit("Blue Sky (Remastered 2011) [Live]", "The Band", "/one")), "The Band",
       "Blue Sky", "one"},
      {"a hit without an artist matches every artist", answer(hit("Blue Sky", "", "/one")),
       "Anyone At All", "Blue Sky", "one"},
      {"a one-letter title matches every title", answer(hit("Something Else", "The Band", "/one")),
       "The Band", "X", "one"},
      {"a blank artist matches nothing", answer(hit("Blue Sky", "", "/one")), " ", "Blue Sky",
       none},
      {"a title of brackets only matches nothing", answer(hit("Blue Sky", "The Band", "/one")),
       "The Band", "(Live)", none},
      {"a hit title of brackets only is passed over",
       answer(hit("[Live]", "The Band", "/one") + "," + hit("Blue Sky", "The Band", "/two")),
       "The Band", "Blue Sky", "two"},
      {"songs in lyric sections are never taken",
       answer(hit("Blue Sky", "The Band", "/one"), "lyric"), "The Band", "Blue Sky", none},
      {"only hits of type song",
       answer(hit("Blue Sky", "The Band", "/one", "album") + "," +
              hit("Blue Sky", "The Band", "/two")),
       "The Band", "Blue Sky", "two"},
      {"the first of two matches",
       answer(hit("Blue Sky", "The Band", "/one") + "," + hit("Blue Sky", "The Band", "/two")),
       "The Band", "Blue Sky", "one"},
      {"a later section when the first has none",
       R"({"response":{"sections":[{"type":"top_hit","hits":{}},{"type":"song","hits":[)" +
           hit("Blue Sky", "Band, The", "/two") + "]}]}}",
       "The Band", "Blue Sky", "two"},
      {"another title", answer(hit("Grey Rain", "The Band", "/one")), "The Band", "Blue Sky",
       none},
      {"another artist", answer(hit("Blue Sky", "Somebody Else", "/one")), "The Band",
       "Blue Sky", none},
      {"a url that is no text",
       answer(R"({"type":"song","result":{"title":"Blue Sky","url":7}},)" +
              hit("Blue Sky", "The Band", "/two")),
       "The Band", "Blue Sky", "two"},
      {"no sections", R"({"response":{"sections":{}}})", "The Band", "Blue Sky", none},
      {"a page without containers", answer(hit("Blue Sky", "The Band", "/missing")), "The Band",
       "Blue Sky", none},
  };
  // A page without any container ends the lookup as not found rather than as empty lyrics.
  sites.genius.script("/missing", {Reply::text(200, "<html><div>nothing</div></html>")});
  for (const auto& c : cases) {
    EXPECT_EQ(lookup(c.search_answer, c.artist, c.title), c.want) << c.name;
  }
}

// Hit urls on the lrclib host, on localhost at Genius's own port, and with the file scheme must
// all be refused unfetched: lrclib sees no request and Genius sees only searches.
TEST_F(Genius, NeverFetchesAPageOnAnotherHost) {
  const std::string elsewhere = sites.lrclib.url() + "/page";
  // The port is taken from the Genius url, so only the host name differs from the real page
  // address.
  const std::string localhost =
      "http://localhost:" + sites.genius.url().substr(sites.genius.url().rfind(':') + 1) + "/one";
  for (const std::string& url : {elsewhere, localhost, std::string("file:///etc/passwd")}) {
    std::string result = R"({"type":"song","result":{"title":"Blue Sky","url":")" + url +
                         R"(","primary_artist":{"name":"The Band"}}})";
    EXPECT_EQ(lookup(answer(result)), "Not found: lyrics not found") << url;
  }
  EXPECT_TRUE(sites.lrclib.requests().empty());
  for (const auto& target : sites.genius.targets()) EXPECT_EQ(target.rfind("/api/search", 0), 0u);
}

// The container attribute here has no value and is still recognised; each invalid byte is replaced
// instead of the page being refused.
TEST_F(Genius, ReplacesInvalidUtf8OnThePage) {
  sites.genius.script("/one", {Reply::text(200, "<div data-lyrics-container>caf\xE9 \xC3</div>")});
  EXPECT_EQ(lookup(answer(hit("Blue Sky", "The Band", "/one"))),
            "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// A body that is not JSON fails as a network error, while "{}" parses and, having no sections,
// ends as not found.
TEST_F(Genius, ASearchAnswerThatIsNotJsonIsANetworkFailure) {
  EXPECT_TRUE(lookup("<html>").starts_with("network: "));
  EXPECT_EQ(lookup("{}"), "Not found: lyrics not found");
}

}  // namespace
}  // namespace kvl::lyrics
