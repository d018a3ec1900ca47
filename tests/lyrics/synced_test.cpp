// fetch_synced_lyrics' texts and search_lyrics' candidates.
#include "lyrics/synced.h"

#include <gtest/gtest.h>

#include "lyrics_env.h"

namespace kvl::lyrics {
namespace {

class SyncedLyrics : public AgainstFakeLyrics {};

// Only synced text from lrclib is answered, and failures are wrapped in "Not found: lrclib: ". A
// get entry whose synced text is blank fails with "no synced" at once, without searching. Only a
// 404 leads to the search, where the synced entry wins over the earlier plain-only one. "down
// twice" records two gets for its one scripted 503.
TEST_F(SyncedLyrics, AnswersOnlySyncedTextAndSaysWhyNot) {
  const std::string get = "/api/get?artist_name=A&track_name=B";
  const std::string search = "/api/search?q=A%20B";
  const std::string synced_entry = R"({"plainLyrics":"p","syncedLyrics":"[00:01.00]s"})";
  struct Case {
    std::string name;
    std::vector<Reply> get_replies, search_replies;
    std::string answer;  // "synced|sourceUrl path" or the page text
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"plain only, although the search has synced text",
       {Reply::json(200, R"({"plainLyrics":"p","syncedLyrics":"  "})")},
       {Reply::json(200, "[" + synced_entry + "]")},
       "Not found: lrclib: no synced",
       1},
      {"404, then the search's synced entry",
       {Reply::json(404, "{}")},
       {Reply::json(200, R"([{"plainLyrics":"q"},)" + synced_entry + "]")},
       "[00:01.00]s|" + search,
       2},
      {"synced from the get", {Reply::json(200, synced_entry)}, {}, "[00:01.00]s|" + get, 1},
      {"nothing anywhere",
       {Reply::json(404, "{}")},
       {Reply::json(200, "[]")},
       "Not found: lrclib: Not found: lyrics not found",
       2},
      {"down twice", {Reply::json(503, "{}")}, {}, "Not found: lrclib: lrclib HTTP 503", 2},
      {"not JSON", {Reply::text(200, "<html>")}, {}, "Not found: lrclib: network: ", 1},
      {"never answers", {Reply::hang()}, {}, "Not found: lrclib: network: ", 1},
  };
  for (const auto& c : cases) {
    fakes::ScriptedSite site;
    ASSERT_TRUE(site.start());
    set_endpoint_override("lrclib", site.url());
    site.script(get, c.get_replies);
    site.script(search, c.search_replies);
    // A case whose first get reply holds the connection runs with fast(kHangLimit), so the wait on
    // the hang is bounded by that limit.
    bool hangs = c.get_replies.front().hold;
    auto found = fetch_synced_lyrics("A", "B", hangs ? fast(kHangLimit) : fast());
    std::string answer = found.ok()
                             ? found->synced + "|" + found->source_url.substr(site.url().size())
                             : error_text(found);
    // Transport texts vary, so the "network: " answers are compared by prefix only.
    if (c.answer.ends_with("network: ")) {
      EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
    if (found.ok()) {
      EXPECT_EQ(found->source, "lrclib");
    }
    EXPECT_EQ(site.targets().size(), c.requests) << c.name;
  }
}

class Candidates : public AgainstFakeLyrics {
 protected:
  // entries builds count entries named t1 to tcount with plain "p". The first empty_first of them
  // are instead named "e" with null plain text. For example, entries(2, 1) is an "e" entry
  // followed by a t2 entry.
  static std::string entries(int count, int empty_first = 0) {
    std::string out = "[";
    for (int i = 1; i <= count; ++i) {
      if (i > 1) out += ",";
      out += i <= empty_first
                 ? R"({"trackName":"e","plainLyrics":null})"
                 : R"({"trackName":"t)" + std::to_string(i) + R"(","plainLyrics":"p"})";
    }
    return out + "]";
  }
  // written scripts one search reply and returns the candidates as written JSON, or the failure's
  // bare text.
  std::string written(const std::string& body, int status = 200) {
    sites.lrclib.script("/api/search", {Reply::json(status, body)});
    auto found = search_lyrics("A", "B", fast());
    return found.ok() ? write_candidates(*found) : error_text(found);
  }
};

// Only the first forty entries are looked at. With 50 entries the list ends at t40. When the first
// 40 lack text the list is empty, though t41 has text. With 39 empty entries, t40 is the first
// candidate. A body that is an object gives an empty list.
TEST_F(Candidates, LooksAtTheFirstFortyEntriesOnly) {
  sites.lrclib.script("/api/search", {Reply::json(200, entries(50))});
  auto found = search_lyrics("A", "B", fast());
  ASSERT_TRUE(found.ok()) << error_text(found);
  ASSERT_EQ(found->size(), 40u);
  EXPECT_EQ(found->back().name, "t40");

  EXPECT_EQ(written(entries(41, 40)), "[]");
  EXPECT_EQ(written(entries(45, 39)).substr(0, 20), R"([{"name":"t40","arti)");
  EXPECT_EQ(written(R"({"trackName":"x","plainLyrics":"p"})"), "[]");
}

// Texts are cleaned as json_text does, and durations are written with a fraction. A non-string
// album or a string duration becomes "" or 0.0, and a synced-only entry is kept. Members such as
// id are left out, and source is "lrclib" in each entry.
TEST_F(Candidates, WritesEachEntryInOrderWithAFractionalDuration) {
  EXPECT_EQ(
      written(
          R"([{"trackName":"  Song ","artistName":"Band","duration":215,"plainLyrics":"p\r\nq ",)"
          R"("syncedLyrics":"[00:01.00]p","id":3},)"
          R"({"albumName":7,"duration":"215","syncedLyrics":"s"},)"
          R"({"trackName":null,"albumName":" LP ","duration":215.5,"plainLyrics":"x"}])"),
      R"([{"name":"Song","artist":"Band","album":"","duration":215.0,"plain":"p\nq","synced":"[00:01.00]p","source":"lrclib"},)"
      R"({"name":"","artist":"","album":"","duration":0.0,"plain":"","synced":"s","source":"lrclib"},)"
      R"({"name":"","artist":"","album":"LP","duration":215.5,"plain":"x","synced":"","source":"lrclib"}])");
}

// search_lyrics asks only once: the 503 is not resent. Its text has no "Not found: lrclib: "
// wrapping.
TEST_F(Candidates, AsksOnceAndFailsWithBareTexts) {
  EXPECT_EQ(written("[]", 503), "lrclib HTTP 503");
  EXPECT_EQ(sites.lrclib.targets(), std::vector<std::string>{"/api/search?q=A%20B"});
  EXPECT_TRUE(written("<html>").starts_with("network: "));
  sites.lrclib.script("/api/search", {Reply::hang()});
  auto found = search_lyrics("A", "B", fast(kHangLimit));
  EXPECT_TRUE(error_text(found).starts_with("network: ")) << error_text(found);
}

// The query joins the trimmed artist and title with %20. A blank one is left out together with its
// separator.
TEST_F(Candidates, QueriesArtistThenTitleTrimmed) {
  sites.lrclib.script("/api/search", {Reply::json(200, "[]")});
  for (auto [artist, title] : {std::pair{"A", "B"}, {" ", "Only Title"}, {"Art", ""}}) {
    (void)search_lyrics(artist, title, fast());
  }
  EXPECT_EQ(sites.lrclib.targets(),
            (std::vector<std::string>{"/api/search?q=A%20B", "/api/search?q=Only%20Title",
                                      "/api/search?q=Art"}));
}

}  // namespace
}  // namespace kvl::lyrics
