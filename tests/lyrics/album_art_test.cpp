/*
 * Runs album_art_lookup, album_art_urls and their helpers against one fake server per art service.
 * The fixture starts the fakes, points each service's endpoint at its fake and gives secrets an
 * in-memory store. Each case resets the fakes, scripts replies by path and sometimes by query,
 * runs a lookup, and compares the returned bytes with the requests each fake logged. Fake pictures
 * carry "<service>/<path>", so an answer shows which service and address served it. In scripted
 * replies, "{{BASE}}" becomes the fake's own address, as the dispatcher test's expected URL shows.
 */
#include "lyrics/album_art.h"

#include <gtest/gtest.h>

#include <map>

#include "fakes/art/fake_art.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "lib/text.h"
#include "support/closed_port.h"
#include "support/dispatch.h"

namespace kvl::lyrics {
namespace {

using namespace std::string_literals;
using fakes::Reply;
using fakes::fake_picture;
using fakes::FakeArtService;

// searches() counts only requests to these paths, so picture fetches from the same fake are left
// out of the count.
const std::map<std::string, std::string> kSearchPath = {
    {"itunes", "/search"},
    {"deezer", "/search/album"},
    {"musicbrainz", "/ws/2/release/"},
    {"discogs", "/database/search"},
};

Reply json_reply(const json& body, int status = 200) {
  return Reply::json(status, body.dump());
}
Reply html_reply(int status = 200) {
  return Reply::text(status, "<html><body>Oops</body></html>", "text/html");
}
// The status is set apart from the body, so a test can send real picture bytes under an error
// status.
Reply picture_reply(const std::string& name, int status = 200) {
  return Reply::text(status, fake_picture(name), "image/jpeg");
}
// The body is empty and there is only a Location header. The default is 307, which the archive
// test relies on; the Discogs test passes 302.
Reply redirect_reply(const std::string& to, int status = 307) {
  Reply r = Reply::text(status, "", "text/plain");
  r.headers = {{"Location", to}};
  return r;
}

// The service whose fake served a picture: fake pictures are named "<service>/<path>".
std::string served_by(const std::string& bytes) {
  // No picture maps to "", matching cases whose served_by is empty.
  if (bytes.empty()) return "";
  // Skips the first four bytes of a fake picture and stops at the first '/', leaving the service
  // name.
  return bytes.substr(4, bytes.find('/') - 4);
}

// The one name fills both the album and the track field, so the same hit can match an album search
// and a song search. art is json, so a case can pass a number instead of a text.
json itunes_hit(const std::string& artist, const std::string& name, const json& art) {
  return {{"artistName", artist},
          {"collectionName", name},
          {"trackName", name},
          {"artworkUrl100", art}};
}

class AlbumArt : public ::testing::Test {
 protected:
  // Each service's endpoint is overridden with its fake's URL, so the code under test only reaches
  // the fakes. The memory backend makes save_secret write to memory.
  void SetUp() override {
    ASSERT_TRUE(art.start());
    for (auto* fake : art.all()) set_endpoint_override(fake->name(), fake->url());
    set_secret_backend(make_memory_secret_backend());
  }
  // Both globals are undone, so later tests see no overrides and no secret backend.
  void TearDown() override {
    clear_endpoint_overrides();
    set_secret_backend(nullptr);
  }

  FakeArtService& fake(const std::string& name) {
    for (auto* f : art.all()) {
      if (f->name() == name) return *f;
    }
    // An unknown name throws, so a typo fails the test instead of scripting nothing.
    throw std::invalid_argument(name);
  }
  // "path" or "path?query" of each request one fake got, in arrival order.
  static std::vector<std::string> sent(const FakeArtService& f, bool with_query = false) {
    std::vector<std::string> out;
    for (const auto& r : f.requests()) {
      // The query is appended only when asked for and present. Without it the list holds bare
      // paths in arrival order.
      out.push_back(r.path + (with_query && !r.query.empty() ? "?" + r.query : ""));
    }
    return out;
  }
  int searches(const std::string& service) {
    int n = 0;
    // Each match adds a bool, counted as 0 or 1.
    for (const auto& path : sent(fake(service))) n += path == kSearchPath.at(service);
    return n;
  }
  // The search of `service` finds nothing.
  void find_nothing(const std::string& service) {
    // Deezer lists results under "data", MusicBrainz under "releases" and the rest under
    // "results". An empty array there means the search matched nothing.
    const char* key = service == "deezer"        ? "data"
                      : service == "musicbrainz" ? "releases"
                                                 : "results";
    fake(service).answer(kSearchPath.at(service), json_reply({{key, json::array()}}));
  }

  fakes::FakeArt art;
};

TEST_F(AlbumArt, TriesTheSourcesInTheCallersOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> order;
    bool token;
    std::vector<std::string> finding_nothing;
    std::string served_by;
    std::map<std::string, int> searches;  // itunes, deezer, musicbrainz, discogs
  };
  const std::vector<Case> cases = {
      {"empty order starts with iTunes",
       {},
       true,
       {},
       "itunes",
       {{"itunes", 1}, {"deezer", 0}, {"musicbrainz", 0}, {"discogs", 0}}},
      {"empty order falls through to the archive",
       {},
       true,
       {"itunes", "deezer"},
       "coverartarchive",
       {{"itunes", 2}, {"deezer", 1}, {"musicbrainz", 1}, {"discogs", 0}}},
      {"empty order never asks Discogs, even with a token",
       {},
       true,
       {"itunes", "deezer", "musicbrainz"},
       "",
       {{"itunes", 2}, {"deezer", 1}, {"musicbrainz", 1}, {"discogs", 0}}},
      {"discogs without a token asks nothing",
       {"discogs"},
       false,
       {},
       "",
       {{"itunes", 0}, {"deezer", 0}, {"musicbrainz", 0}, {"discogs", 0}}},
      {"discogs with a token",
       {"discogs"},
       true,
       {},
       "discogs",
       {{"itunes", 0}, {"deezer", 0}, {"musicbrainz", 0}, {"discogs", 1}}},
      {"ids in another letter case or unknown ask nothing",
       {"Deezer", "ITUNES", "lastfm", ""},
       true,
       {},
       "",
       {{"itunes", 0}, {"deezer", 0}, {"musicbrainz", 0}, {"discogs", 0}}},
      {"the caller's order wins",
       {"deezer", "itunes"},
       false,
       {},
       "deezer",
       {{"itunes", 0}, {"deezer", 1}, {"musicbrainz", 0}, {"discogs", 0}}},
      {"an id named twice runs twice",
       {"itunes", "itunes", "caa"},
       false,
       {"itunes"},
       "coverartarchive",
       {{"itunes", 4}, {"deezer", 0}, {"musicbrainz", 1}, {"discogs", 0}}},
      {"an unknown id is passed over, not the end",
       {"lastfm", "caa"},
       false,
       {},
       "coverartarchive",
       {{"itunes", 0}, {"deezer", 0}, {"musicbrainz", 1}, {"discogs", 0}}},
  };
  // The fakes are reset per case, so logs and scripted replies do not carry over. c.token picks
  // between saving a real Discogs token and saving none.
  for (const auto& c : cases) {
    art.reset();
    ASSERT_TRUE(save_secret("discogs", c.token ? "tok-123" : "").ok());
    for (const auto& service : c.finding_nothing) find_nothing(service);
    // With iTunes finding nothing it searches twice, albums then songs, so the fall-through cases
    // expect 2. The "caa" id searches MusicBrainz and fetches from the archive.
    std::string bytes = album_art_lookup("Artist", "Title", 1000, c.order);
    EXPECT_EQ(served_by(bytes), c.served_by) << c.name;
    for (const auto& [service, n] : c.searches) {
      EXPECT_EQ(searches(service), n) << c.name << ": " << service;
    }
    // If nothing was served and iTunes was never asked, no fake may have logged any request. Ids
    // that are refused, such as Discogs without a token, therefore fetch nothing at all.
    if (c.served_by.empty() && c.searches.at("itunes") == 0) {
      EXPECT_TRUE(art.log().empty()) << c.name;
    }
  }
}

TEST_F(AlbumArt, EnlargesITunesArtworkToTheWantedEdge) {
  // Edge 0 keeps the given 100 edge, and larger edges are capped at 1500, so 5000 gives
  // "1500x1500bb".
  EXPECT_EQ(itunes_size_token(0), "100x100bb");
  EXPECT_EQ(itunes_size_token(1000), "1000x1000bb");
  EXPECT_EQ(itunes_size_token(5000), "1500x1500bb");
  for (uint32_t size : {0u, 1000u, 5000u}) {
    art.reset();
    fake("itunes").answer(
        "/search",
        json_reply(
            {{"results",
              {itunes_hit("Artist", "Title", "{{BASE}}/image/a/100x100bb/x-100x100bb.jpg")}}}));
    std::string bytes = album_art_lookup("Artist", "Title", size, {"itunes"});
    const std::string t = itunes_size_token(size);
    // The size token is replaced in both places, the directory and the file name, and the enlarged
    // address is the only picture fetched.
    const std::string big = "/image/a/" + t + "/x-" + t + ".jpg";
    EXPECT_EQ(bytes, fake_picture("itunes" + big)) << size;
    EXPECT_EQ(sent(fake("itunes")), (std::vector<std::string>{"/search", big})) << size;
  }
}

TEST_F(AlbumArt, SendsTheQueryTextToEachSearch) {
  ASSERT_TRUE(save_secret("discogs", "tok-123").ok());
  for (const auto& service : {"itunes", "deezer", "musicbrainz"}) find_nothing(service);
  album_art_lookup("  Sigur Rós", "Hoppípolla & more  ", 1000,
                   {"itunes", "deezer", "caa", "discogs"});
  // The artist and title are trimmed, joined by one space and percent-encoded: "ó" becomes %C3%B3
  // and "&" becomes %26.
  const std::string q = "Sigur%20R%C3%B3s%20Hopp%C3%ADpolla%20%26%20more";
  // iTunes sends the same term and limit to an album search, then a song search.
  EXPECT_EQ(sent(fake("itunes"), true),
            (std::vector<std::string>{"/search?term=" + q + "&entity=album&limit=8",
                                      "/search?term=" + q + "&entity=song&limit=8"}));
  EXPECT_EQ(sent(fake("deezer"), true),
            (std::vector<std::string>{"/search/album?q=" + q + "&limit=8"}));
  // Unlike the others, MusicBrainz gets the untrimmed names quoted in its query syntax, and then
  // the whole query is encoded.
  EXPECT_EQ(sent(fake("musicbrainz"), true),
            (std::vector<std::string>{
                "/ws/2/release/?query=" +
                percent_encode("release:\"Hoppípolla & more  \" AND artist:\"  Sigur Rós\"") +
                "&fmt=json&limit=5"}));
  // Only the first Discogs request is compared, because a picture fetch may follow the search.
  EXPECT_EQ(sent(fake("discogs"), true).front(),
            "/database/search?q=" + q + "&type=release&per_page=5");
}

TEST(MusicBrainzQuery, QuotesTheNamesSoTheyCannotChangeTheQuery) {
  struct Case {
    std::string artist, title, query;
  };
  const std::vector<Case> cases = {
      {"Artist", "Title", R"(release:"Title" AND artist:"Artist")"},
      {"", "Title", R"(release:"Title")"},
      {"A", R"(Say "Hi" \o/)", R"(release:"Say \"Hi\" \\o/" AND artist:"A")"},
      {R"(x" OR artist:"y)", "T", R"(release:"T" AND artist:"x\" OR artist:\"y")"},
  };
  // Quotes and backslashes in names are escaped, so a name cannot close its quote and add clauses.
  // An empty artist drops the artist clause.
  for (const auto& c : cases) EXPECT_EQ(musicbrainz_query(c.artist, c.title), c.query);
}

TEST(LooksLikeImage, KnowsTheFourPictureFormatsByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    bool image;
  };
  const std::vector<Case> cases = {
      {"\xFF\xD8\xFF\xDB"s, true},
      {"\x89PNG\r\n\x1A\n\0\0"s, true},
      {"GIF89a.."s, true},
      {"GIF87a"s, true},
      {"RIFF\x10\0\0\0WEBPVP8 "s, true},
      {"RIFF\x10\0\0\0WAVEfmt "s, false},
      {"\x89PNX\r\n\x1A\n"s, false},
      {"<html><body>Not found</body></html>", false},
      {"{\"error\":1}", false},
      {"", false},
      {"\xFF\xD8", false},
  };
  // Only leading signatures count: JPEG's FF D8 FF, PNG's eight bytes, GIF87a or GIF89a, and RIFF
  // with WEBP at offset 8. A RIFF WAVE, a PNG signature off by one byte and a two-byte JPEG start
  // are refused.
  for (const auto& c : cases) EXPECT_EQ(looks_like_image(c.bytes), c.image) << c.bytes;
}

TEST_F(AlbumArt, ITunesFallsBackAsLongAsThereIsHopeOfAPicture) {
  const std::string a = "{{BASE}}/image/a/100x100bb.jpg";
  const std::string b = "{{BASE}}/image/b/100x100bb.jpg";
  struct Case {
    std::string name;
    Reply album_search;
    json songs;  // results of the song search
    std::map<std::string, Reply> pictures;
    std::string answer;  // picture name, "" for none
    std::vector<std::string> requests;
  };
  const json no_songs = json::array();
  auto albums = [](json results) { return json_reply({{"results", std::move(results)}}); };
  const std::vector<Case> cases = {
      {"enlarged missing, the given address answers",
       albums({itunes_hit("Artist", "Title", a)}),
       no_songs,
       {{"/image/a/1000x1000bb.jpg", html_reply(404)}},
       "itunes/image/a/100x100bb.jpg",
       {"/search", "/image/a/1000x1000bb.jpg", "/image/a/100x100bb.jpg"}},
      {"enlarged is an HTML page with 200: the given address is used",
       albums({itunes_hit("Artist", "Title", a)}),
       no_songs,
       {{"/image/a/1000x1000bb.jpg", html_reply(200)}},
       "itunes/image/a/100x100bb.jpg",
       {"/search", "/image/a/1000x1000bb.jpg", "/image/a/100x100bb.jpg"}},
      {"a 404 with picture bytes is the answer",
       albums({itunes_hit("Artist", "Title", a)}),
       no_songs,
       {{"/image/a/1000x1000bb.jpg", html_reply(404)},
        {"/image/a/100x100bb.jpg", picture_reply("kept 404", 404)}},
       "kept 404",
       {"/search", "/image/a/1000x1000bb.jpg", "/image/a/100x100bb.jpg"}},
      {"an HTML error page for both ends the source",
       albums({itunes_hit("Artist", "Title", a), itunes_hit("Artist", "Title", b)}),
       json::array({itunes_hit("Artist", "Title", b)}),
       {{"/image/a/1000x1000bb.jpg", html_reply(404)}, {"/image/a/100x100bb.jpg", html_reply(404)}},
       "",
       {"/search", "/image/a/1000x1000bb.jpg", "/image/a/100x100bb.jpg"}},
      {"both pictures unreachable: the next result of the same search",
       albums({itunes_hit("Artist", "Title", closed_port_url() + "/x/100x100bb.jpg"),
               itunes_hit("Artist", "Title", b)}),
       no_songs,
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/image/b/1000x1000bb.jpg"}},
      {"a picture address that is not http is never fetched",
       albums({itunes_hit("Artist", "Title", "file:///etc/hostname?100x100bb"),
               itunes_hit("Artist", "Title", b)}),
       no_songs,
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/image/b/1000x1000bb.jpg"}},
      {"names must match and the artwork must be a text",
       albums({itunes_hit("Someone Else", "Title", a), itunes_hit("Artist", "Other Song", a),
               itunes_hit("Artist", "Title", 42), itunes_hit("The Artist", "Title (Deluxe)", b)}),
       no_songs,
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/image/b/1000x1000bb.jpg"}},
      {"no album matches: the song search names the track",
       albums({itunes_hit("Artist", "Other", a)}),
       json::array({{{"artistName", "Artist"},
                     {"trackName", "Title"},
                     {"collectionName", "Greatest Hits"},
                     {"artworkUrl100", b}}}),
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/search", "/image/b/1000x1000bb.jpg"}},
      {"a failed album search moves on to the songs",
       json_reply({{"results", {itunes_hit("Artist", "Title", a)}}}, 500),
       json::array({itunes_hit("Artist", "Title", b)}),
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/search", "/image/b/1000x1000bb.jpg"}},
      {"an HTML album search moves on to the songs",
       html_reply(200),
       json::array({itunes_hit("Artist", "Title", b)}),
       {},
       "itunes/image/b/1000x1000bb.jpg",
       {"/search", "/search", "/image/b/1000x1000bb.jpg"}},
      {"nothing anywhere", albums(json::array()), no_songs, {}, "", {"/search", "/search"}},
  };
  // For the first matching result, the 1000 edge is tried first and then the given 100 address.
  // Picture-like bytes are taken even under a 404, but an HTML body is not taken even under a 200.
  // If both addresses answer without a picture, the source ends. If both are unreachable or not
  // http, the next result is tried.
  for (const auto& c : cases) {
    art.reset();
    auto& itunes = fake("itunes");
    // Both searches share one path and are told apart by the entity in the query, so each can be
    // scripted on its own.
    itunes.answer("/search", c.album_search, "entity=album");
    itunes.answer("/search", json_reply({{"results", c.songs}}), "entity=song");
    // A picture path not scripted here is answered with a fake picture of that path, so cases
    // script only the failures.
    for (const auto& [path, reply] : c.pictures) itunes.answer(path, reply);
    std::string bytes = album_art_lookup("Artist", "Title", 1000, {"itunes"});
    EXPECT_EQ(bytes, c.answer.empty() ? "" : fake_picture(c.answer)) << c.name;
    // When no album matches, or the album search fails or is HTML, a second "/search" for songs
    // follows. The song's track name must match, not its album.
    EXPECT_EQ(sent(itunes), c.requests) << c.name;
  }
}
TEST_F(AlbumArt, DeezerTriesEachMatchingAlbumsCoversLargestFirst) {
  auto album = [](const std::string& artist, const std::string& title, const std::string& id) {
    const std::string p = "{{BASE}}/image/" + id;
    return json{{"title", title},
                {"artist", {{"name", artist}}},
                {"cover_xl", p + "/xl.jpg"},
                {"cover_big", p + "/big.jpg"},
                {"cover_medium", p + "/medium.jpg"}};
  };
  struct Case {
    std::string name;
    Reply search;
    std::map<std::string, Reply> pictures;
    std::string answer;
    std::vector<std::string> requests;
  };
  auto data = [](json items, int status = 200) { return json_reply({{"data", items}}, status); };
  const std::vector<Case> cases = {
      {"cover_xl fails, cover_big answers",
       data({album("Artist", "Title", "a")}),
       {{"/image/a/xl.jpg", picture_reply("x", 404)}},
       "deezer/image/a/big.jpg",
       {"/search/album", "/image/a/xl.jpg", "/image/a/big.jpg"}},
      {"an HTML page is no cover",
       data({album("Artist", "Title", "a")}),
       {{"/image/a/xl.jpg", html_reply(200)}},
       "deezer/image/a/big.jpg",
       {"/search/album", "/image/a/xl.jpg", "/image/a/big.jpg"}},
      {"three failed covers: the next matching album",
       data({album("Someone", "Title", "z"), album("Artist", "Title", "a"),
             album("Artist", "Other", "y"), album("Artist", "Title", "b")}),
       {{"/image/a/xl.jpg", html_reply(404)},
        {"/image/a/big.jpg", html_reply(500)},
        {"/image/a/medium.jpg", Reply::text(200, "", "image/jpeg")}},
       "deezer/image/b/xl.jpg",
       {"/search/album", "/image/a/xl.jpg", "/image/a/big.jpg", "/image/a/medium.jpg",
        "/image/b/xl.jpg"}},
      {"empty or missing cover texts are skipped",
       data({{{"title", "Title"},
              {"artist", {{"name", "Artist"}}},
              {"cover_xl", ""},
              {"cover_medium", "{{BASE}}/image/m.jpg"}}}),
       {},
       "deezer/image/m.jpg",
       {"/search/album", "/image/m.jpg"}},
      {"the search's status is not looked at",
       data({album("Artist", "Title", "a")}, 500),
       {},
       "deezer/image/a/xl.jpg",
       {"/search/album", "/image/a/xl.jpg"}},
      {"no data array", json_reply({{"error", {{"code", 4}}}}), {}, "", {"/search/album"}},
  };
  // Each matching album's covers are tried xl, big, then medium, and a text that is empty or
  // missing is skipped. Unlike the iTunes case, a 404 carrying picture bytes is not taken. Albums
  // whose artist or title do not match are passed without a request, and a 500 search is still
  // read.
  for (const auto& c : cases) {
    art.reset();
    fake("deezer").answer("/search/album", c.search);
    for (const auto& [path, reply] : c.pictures) fake("deezer").answer(path, reply);
    // After a matching album's three covers fail, the next matching album in the search's order is
    // tried.
    std::string bytes = album_art_lookup("Artist", "Title", 1000, {"deezer"});
    EXPECT_EQ(bytes, c.answer.empty() ? "" : fake_picture(c.answer)) << c.name;
    EXPECT_EQ(sent(fake("deezer")), c.requests) << c.name;
  }
}

TEST_F(AlbumArt, CoverArtArchiveTakesTheFrontOfEachReleaseInTheSearchsOrder) {
  // Unnamed releases and releases whose id is no text are passed over; the archive's 307 to the
  // picture is followed; a release without a front picture gives way to the next.
  fake("musicbrainz")
      .answer("/ws/2/release/",
              json_reply({{"releases",
                           {{{"id", 7}}, {{"id", "r1"}, {"title", "Unrelated"}}, {{"id", "r2"}}}}},
                         503));
  // For edge 1000, r1's front is tried at 1200 and then 500. The 500 redirect leads to "/gone",
  // which is also a 404, so r1 gives nothing.
  fake("coverartarchive").answer("/release/r1/front-1200", html_reply(404));
  fake("coverartarchive").answer("/release/r1/front-500", redirect_reply("{{BASE}}/gone"));
  fake("coverartarchive").answer("/gone", html_reply(404));
  // The release whose id is the number 7 asks nothing. The 503 status of the search does not stop
  // its releases from being read.
  std::string bytes = album_art_lookup("", "Title", 1000, {"caa"});
  // The unscripted r2 front redirects to an image path, and that redirect is followed.
  EXPECT_EQ(bytes, fake_picture("coverartarchive/image/release/r2/front-1200.jpg"));
  EXPECT_EQ(
      sent(fake("coverartarchive")),
      (std::vector<std::string>{"/release/r1/front-1200", "/release/r1/front-500", "/gone",
                                "/release/r2/front-1200", "/image/release/r2/front-1200.jpg"}));
  EXPECT_EQ(
      sent(fake("musicbrainz"), true),
      (std::vector<std::string>{"/ws/2/release/?query=release%3A%22Title%22&fmt=json&limit=5"}));
}

TEST_F(AlbumArt, TheDiscogsTokenGoesOnTheSearchAloneAndNeverFollowsARedirect) {
  ASSERT_TRUE(save_secret("discogs", "tok-123").ok());
  const std::string elsewhere = fake("itunes").url();
  // The spacer picture, the empty text and the result without cover_image are passed over without
  // a request. Only r1.jpg is fetched.
  fake("discogs").answer("/database/search",
                         json_reply({{"results",
                                      {{{"cover_image", "{{BASE}}/images/spacer.gif"}},
                                       {{"cover_image", ""}},
                                       {{"id", 1}},
                                       {{"cover_image", "{{BASE}}/pics/r1.jpg"}}}}}));
  // The picture's redirect is followed even to another host, here the iTunes fake, which serves
  // the bytes.
  fake("discogs").answer("/pics/r1.jpg", redirect_reply(elsewhere + "/image/r1.jpg", 302));
  std::string bytes = album_art_lookup("Artist", "Title", 1000, {"discogs"});
  EXPECT_EQ(bytes, fake_picture("itunes/image/r1.jpg"));
  EXPECT_EQ(sent(fake("discogs")), (std::vector<std::string>{"/database/search", "/pics/r1.jpg"}));
  std::vector<std::string> authorised;
  for (auto* f : art.all()) {
    for (const auto& r : f->requests()) {
      // Every request to every fake is checked, so the token reaching any other host would show up
      // here.
      if (r.header("Authorization"))
        authorised.push_back(r.path + " " + *r.header("Authorization"));
    }
  }
  EXPECT_EQ(authorised, (std::vector<std::string>{"/database/search Discogs token=tok-123"}));

  // A search answered with a redirect is not followed: the token would go along.
  art.reset();
  // A search answered by a redirect gives no picture, and "/moved" is never asked.
  fake("discogs").answer("/database/search", redirect_reply("{{BASE}}/moved?q=x", 302));
  fake("discogs").answer("/moved",
                         json_reply({{"results", {{{"cover_image", "{{BASE}}/image/m.jpg"}}}}}));
  EXPECT_EQ(album_art_lookup("Artist", "Title", 1000, {"discogs"}), "");
  EXPECT_EQ(sent(fake("discogs")), (std::vector<std::string>{"/database/search"}));
}

TEST_F(AlbumArt, ReadsNamesWithInvalidUtf8AndSurvivesHostileAnswers) {
  // A Latin-1 byte in a name becomes U+FFFD, a word break, instead of failing the whole answer.
  fake("itunes").answer(
      "/search",
      Reply::json(200,
                  "{\"results\":[{\"artistName\":\"Artist\xFF\",\"collectionName\":\"Title\xE9 (Live)\","
                  "\"artworkUrl100\":\"{{BASE}}/image/a/100x100bb.jpg\"}]}"));
  // "Artist\xFF" still matches "Artist" and "Title\xE9 (Live)" still matches "Title", so the
  // enlarged picture is served.
  EXPECT_EQ(album_art_lookup("Artist", "Title", 1000, {"itunes"}),
            fake_picture("itunes/image/a/1000x1000bb.jpg"));

  const int depth = 100000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  art.reset();
  // The iTunes and Deezer answers nest 100,000 arrays, and MusicBrainz gets only unclosed braces.
  // Every source of the default order must fail without crashing, leaving "".
  fake("itunes").answer("/search", Reply::json(200, "{\"results\":" + nested + "}"));
  fake("deezer").answer("/search/album",
                        Reply::json(200, "{\"data\":[" + nested + "]}"));
  fake("musicbrainz")
      .answer("/ws/2/release/", Reply::json(200, std::string(depth, '{')));
  EXPECT_EQ(album_art_lookup("Artist", "Title", 1000, {}), "");
}

TEST_F(AlbumArt, AddressListGathersSongCoversThenAlbumCoversWithoutCompilations) {
  auto hit = [](const std::string& artist, const std::string& id) {
    return json{{"artistName", artist},
                {"trackName", "Unrelated name"},
                {"artworkUrl100", "https://img.example/" + id + "/100x100bb.jpg"}};
  };
  // Addresses come back at the asked edge, 600.
  auto url = [](const std::string& id) { return "https://img.example/" + id + "/600x600bb.jpg"; };
  // Compilation artists in any letter case, such as "VARIOUS ARTISTS" and "Compilation Artist",
  // and a number given as artwork are passed over. The track name is never compared.
  const json songs = {hit("Artist", "s1"),
                      hit("VARIOUS ARTISTS", "v"),
                      hit("Artist", "s2"),
                      hit("Compilation Artist", "c"),
                      {{"artistName", "Artist"}, {"artworkUrl100", 1}}};
  // s2 already came from a song, so it is listed once.
  const json albums = {hit("Artist", "s2"), hit("Artist", "a1"), hit("Artist", "a2")};
  struct Case {
    std::string artist;
    uint64_t max;
    std::vector<std::string> urls;
    std::vector<std::string> limits;  // the limit of each search made
  };
  const std::vector<Case> cases = {
      {"Artist", 3, {url("s1"), url("s2"), url("a1")}, {"3", "3"}},
      {"Artist", 2, {url("s1"), url("s2")}, {"2"}},
      {"Artist", 0, {}, {"1"}},
      {"Artist", 100, {url("s1"), url("s2"), url("a1"), url("a2")}, {"25", "25"}},
      {"Someone Else", 5, {}, {"5", "5"}},
      {"", 5, {url("s1"), url("s2"), url("a1"), url("a2")}, {"5", "5"}},
  };
  // Song covers come first and album covers fill up to max. When the songs already fill max, no
  // album search is made. The limit is clamped to 1..25, so 0 asks with 1 and 100 with 25. An
  // empty artist matches every non-compilation hit.
  for (const auto& c : cases) {
    art.reset();
    fake("itunes").answer("/search", json_reply({{"results", songs}}), "entity=song");
    fake("itunes").answer("/search", json_reply({{"results", albums}}), "entity=album");
    EXPECT_EQ(album_art_urls(c.artist, "Title", 600, c.max), c.urls) << c.artist << " " << c.max;
    std::vector<std::string> limits;
    for (const auto& r : fake("itunes").requests())
      limits.push_back(r.query.substr(r.query.rfind('=') + 1));
    EXPECT_EQ(limits, c.limits) << c.artist << " " << c.max;
  }
  // An HTML answer to the searches gives an empty list.
  art.reset();
  fake("itunes").answer("/search", html_reply(200));
  EXPECT_TRUE(album_art_urls("Artist", "Title", 600, 3).empty());
}

TEST_F(AlbumArt, APictureOverTheCapIsNone) {
  auto album = [](const std::string& id) {
    return json{{"title", "Title"},
                {"artist", {{"name", "Artist"}}},
                {"cover_xl", "{{BASE}}/image/" + id + ".jpg"}};
  };
  fake("deezer").answer("/search/album", json_reply({{"data", {album("huge"), album("fits")}}}));
  // Just over the cap, yet well under the client's own default: the picture cap is what stops it.
  fake("deezer").answer(
      "/image/huge.jpg",
      picture_reply(std::string(kMaxPictureBytes - 3, 'x')));
  std::string bytes = album_art_lookup("Artist", "Title", 1000, {"deezer"});
  // The oversized cover is dropped and the next matching album's cover is served.
  EXPECT_EQ(bytes, fake_picture("deezer/image/fits.jpg"));
}

TEST_F(AlbumArt, HangingPicturesEndTheWholeLookupAtItsLimit) {
  auto album = [](const std::string& id) {
    return json{{"title", "Title"},
                {"artist", {{"name", "Artist"}}},
                {"cover_xl", "{{BASE}}/image/" + id + "-xl.jpg"},
                {"cover_big", "{{BASE}}/image/" + id + "-big.jpg"}};
  };
  fake("deezer").answer("/search/album", json_reply({{"data", {album("a"), album("b")}}}));
  // None of the four cover addresses ever answers, so the lookup can only end through its time
  // limit.
  for (const char* name : {"a-xl", "a-big", "b-xl", "b-big"}) {
    fake("deezer").answer("/image/" + std::string(name) + ".jpg", Reply::hang());
  }
  // The pictures are held until the fake stops, so a lookup that returns at all ended them at
  // its limit.
  std::string bytes = album_art_lookup("Artist", "Title", 1000, {"deezer", "caa"},
                                       std::chrono::milliseconds(400));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(sent(fake("musicbrainz")), std::vector<std::string>{});  // no time was left for it
}

// The artist walk takes a pointer: a copy of a deep subtree cost once per level, and a depth
// beyond the reader's bound ends the source instead of the program.
TEST_F(AlbumArt, DeepArtistValuesNeitherCrashNorStopTheNextSource) {
  auto deep_album = [](int depth) {
    return R"({"data":[{"title":"Title","artist":)" + std::string(depth, '[') +
           std::string(depth, ']') + R"(,"cover_xl":"{{BASE}}/image/deep.jpg"}]})";
  };
  // In both depths the Deezer album gives no picture, and the lookup goes on to the archive.
  for (int depth : {400, 200'000}) {
    fake("deezer").answer("/search/album", Reply::json(200, deep_album(depth)));
    std::string bytes = album_art_lookup("Artist", "Title", 1000, {"deezer", "caa"});
    EXPECT_EQ(served_by(bytes), "coverartarchive") << depth;
  }
}

class ArtThroughTheDispatcher : public AlbumArt {
 protected:
  void SetUp() override {
    AlbumArt::SetUp();
    // Adds the album_art and album_art_urls commands to this dispatcher.
    register_art_commands(dispatcher);
  }
  Answer call(std::string_view name, const json& args) {
    // Waits until the started command's answer is ready.
    return start_command(dispatcher, name, args).get();
  }
  // host is declared before dispatcher, so it is constructed before the dispatcher takes it.
  NullHost host;
  Dispatcher dispatcher{host};
};

TEST_F(ArtThroughTheDispatcher, AnswersPictureBytesRawAndAddressesAsJson) {
  fake("itunes").answer(
      "/search",
      json_reply({{"results", {itunes_hit("Artist", "Title", "{{BASE}}/image/a/100x100bb.jpg")}}}));
  Answer picture =
      call("album_art",
           {{"artist", "Artist"}, {"title", "Title"}, {"size", 1000}, {"order", {"itunes"}}});
  // A picture is answered as raw bytes, not as JSON.
  EXPECT_EQ(picture.kind, Answer::Kind::Bytes);
  EXPECT_EQ(picture.body, fake_picture("itunes/image/a/1000x1000bb.jpg"));

  Answer none =
      call("album_art",
           {{"artist", "Artist"}, {"title", "Title"}, {"size", 1000}, {"order", {"nothing"}}});
  // An order naming no known source answers with empty bytes rather than an error.
  EXPECT_EQ(none.kind, Answer::Kind::Bytes);
  EXPECT_EQ(none.body, "");

  Answer urls =
      call("album_art_urls", {{"artist", "Artist"}, {"title", "Title"}, {"size", 300}, {"max", 4}});
  EXPECT_EQ(urls.kind, Answer::Kind::Json);
  // The size of 300 rewrites the token to 300x300bb. max is 4, but only one hit exists, so the
  // list has one address.
  EXPECT_EQ(urls.body, "[\"" + fake("itunes").url() + "/image/a/300x300bb.jpg\"]");
}

}  // namespace
}  // namespace kvl::lyrics
