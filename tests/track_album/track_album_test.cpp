// track_album: the album and year of a song from the iTunes Search API, null on any failure.
#include "lyrics/track_album.h"

#include <gtest/gtest.h>

#include "fakes/facts/fake_facts.h"
#include "lib/endpoints.h"
#include "support/dispatch.h"

namespace kvl::lyrics {
namespace {

using fakes::Reply;

// Only one suffix is cut per name, and only the last parenthesis group is considered, so "(Deluxe
// Edition) (Live)" stays whole. A group is cut only together with the space before it: "(Deluxe)"
// alone stays, but " (Deluxe)" becomes empty. The " - EP" and " - Single" suffixes are
// case-sensitive, and full-width letters are not matched.
TEST(CleanAlbumName, CutsEditionParenthesesAndReleaseSuffixes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Harbor Lights (Remastered 2009)", "Harbor Lights"},
      {"Night Drive (Deluxe Edition) (Live)", "Night Drive (Deluxe Edition) (Live)"},
      {"Night Drive (Live) (Deluxe Edition)", "Night Drive (Live)"},
      {"Echoes (Monologue Sessions)", "Echoes"},
      {"Summer Rain - Single", "Summer Rain"},
      {"Tides - EP", "Tides"},
      {"Tides - ep", "Tides - ep"},
      {"Tides - Single - EP", "Tides - Single"},
      {"(Deluxe)", "(Deluxe)"},
      {" (Deluxe)", ""},
      {"ALBUM (ＤＥＬＵＸＥ)", "ALBUM (ＤＥＬＵＸＥ)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_album_name(in), want) << in;
}

// Points the endpoints at the fake before each test and clears the overrides afterwards, so every
// search goes to the fake.
class TrackAlbum : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    fake.point_endpoints();
  }
  void TearDown() override { clear_endpoint_overrides(); }
  // Scripts one reply for this exact search URL; term must already be percent-encoded the way the
  // client sends it.
  void answer(const std::string& term, Reply reply) {
    fake.script("/itunes/search?term=" + term + "&entity=song&limit=10", {std::move(reply)});
  }
  fakes::FakeFacts fake;
};

TEST_F(TrackAlbum, TakesTheFirstResultWhoseNamesMatch) {
  // The first result is another artist, and the second has the right artist but a track name with
  // a suffix; only the third matches both names.
  const std::string results = R"J({"results":[
      {"artistName":"Someone Else","trackName":"Tides","collectionName":"Wrong"},
      {"artistName":"The Quiet Hours","trackName":"Tides (Live)"},
      {"artistName":"The Quiet Hours","trackName":"Tides","collectionName":"Night Ferry (Deluxe)",
       "releaseDate":"2019-05-31T07:00:00Z"}]})J";
  answer("The%20Quiet%20Hours%20Tides", Reply::text(200, results, "text/javascript"));
  auto album = track_album("The Quiet Hours", "Tides");
  ASSERT_TRUE(album);
  // The album loses its edition group, and the year is the first four characters of releaseDate.
  EXPECT_EQ(ordered_json(*album).dump(), R"({"album":"Night Ferry","year":"2019"})");

  // Without an artist the first track of that name wins, whoever sings it.
  answer("Tides", Reply::text(200, results, "text/javascript"));
  // The title's leading space is trimmed before the search term is built, since the scripted term
  // is "Tides".
  EXPECT_EQ(track_album("", " Tides")->album, "Wrong");
}

TEST_F(TrackAlbum, EveryFailureIsNoAlbum) {
  struct Case {
    Reply reply;
    std::optional<std::string> album;
  };
  // A 500 that still carries usable results yields the album. A results field that is not an
  // array, a non-object body, and an album cleaned to nothing all give nullopt. A missing
  // releaseDate gives an empty year.
  const std::vector<Case> cases = {
      {Reply::text(404, "<html>not here</html>", "text/html"), std::nullopt},
      {Reply::json(500, R"({"results":[{"trackName":"T","collectionName":"Kept"}]})"),
       "Kept"},
      {Reply::json(200, R"({"results":{}})"), std::nullopt},
      {Reply::json(200, R"([])"), std::nullopt},
      {Reply::json(200, R"J({"results":[{"trackName":"T","collectionName":" (Deluxe Edition)"}]})J"),
       std::nullopt},
      {Reply::json(200, R"({"results":[{"trackName":"T","collectionName":"No Date"}]})"),
       "No Date"},
  };
  for (const auto& c : cases) {
    answer("T", c.reply);
    auto album = track_album("", "T");
    EXPECT_EQ(album ? std::optional(album->album) : std::nullopt, c.album) << c.reply.body;
    if (album) {
      EXPECT_EQ(album->year, "");
    }
  }
}

// Through the dispatcher, a hit answers the record as JSON, and an unscripted search answers JSON
// null rather than an error.
TEST_F(TrackAlbum, ThroughTheDispatcherNullOrTheRecord) {
  NullHost host;
  Dispatcher dispatcher{host};
  register_track_album_command(dispatcher);
  answer("A%20B", Reply::json(200, R"({"results":[{"artistName":"A","trackName":"B","collectionName":"C","releaseDate":"1999"}]})"));
  EXPECT_EQ(start_command(dispatcher, "track_album", {{"artist", "A"}, {"title", "B"}}).get().body,
            R"({"album":"C","year":"1999"})");
  EXPECT_EQ(start_command(dispatcher, "track_album", {{"artist", "X"}, {"title", "Y"}}).get().body,
            "null");
}

}  // namespace
}  // namespace kvl::lyrics
