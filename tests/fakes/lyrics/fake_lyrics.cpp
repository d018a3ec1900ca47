/*
 * Runs five ScriptedSite servers side by side and fills their scripts with one sample song, so a
 * client can be pointed at each site's URL from endpoints(). start must come before
 * serve_sample_songs, because the Genius search result embeds that site's own URL, which carries
 * the port chosen at start.
 */
#include "fakes/lyrics/fake_lyrics.h"

namespace kvl::fakes {

// Short-circuits: after the first site that fails to bind, the rest stay unstarted.
bool FakeLyrics::start() {
  return lrclib.start() && netease.start() && lyricsovh.start() && chartlyrics.start() &&
         genius.start();
}

void FakeLyrics::stop() {
  // Stopping a site that never started only releases its held replies.
  for (ScriptedSite* s : {&lrclib, &netease, &lyricsovh, &chartlyrics, &genius}) s->stop();
}

std::vector<std::pair<std::string, std::string>> FakeLyrics::endpoints() const {
  return {{"lrclib", lrclib.url()},
          {"netease", netease.url()},
          {"lyricsovh", lyricsovh.url()},
          {"chartlyrics", chartlyrics.url()},
          {"genius", genius.url()}};
}

void FakeLyrics::serve_sample_songs() {
  const std::string plain = "Blue sky over me\nNothing but blue skies";
  const std::string synced = "[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies";
  const std::string entry =
      R"({"trackName":"Blue Sky","artistName":"The Band","albumName":"Skies",)"
      R"("duration":215,"plainLyrics":"Blue sky over me\nNothing but blue skies",)"
      R"("syncedLyrics":"[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies"})";

  // Scripts match the raw target first, so only this exact query finds the song. Other queries to
  // /api/search fall to the path-only script below and get an empty list. /api/get has no path
  // script, so it gets the 404 fallback.
  lrclib.script("/api/get?artist_name=The%20Band&track_name=Blue%20Sky", {Reply::json(200, entry)});
  lrclib.script("/api/search?q=The%20Band%20Blue%20Sky", {Reply::json(200, "[" + entry + "]")});
  lrclib.script("/api/search", {Reply::json(200, "[]")});
  // For the artist Down both lookups answer 503, a site that is failing rather than one without
  // the song.
  lrclib.script("/api/get?artist_name=Down&track_name=Blue%20Sky",
                {Reply::json(503, R"({"message":"down"})")});
  lrclib.script("/api/search?q=Down%20Blue%20Sky", {Reply::json(503, R"({"message":"down"})")});
  lrclib.fallback(Reply::json(404, R"({"code":404,"message":"Failed to find specified track"})"));

  // Only this search query finds song 1001; any other search gets songCount 0. The lyric route is
  // scripted by path alone, so it answers the same lyric for every id.
  netease.script(
      "/api/search/get/web?s=Blue%20Sky%20The%20Band&type=1&limit=1",
      {Reply::json(200, R"({"result":{"songs":[{"id":1001,"name":"Blue Sky"}]},"code":200})")});
  netease.script("/api/search/get/web",
                 {Reply::json(200, R"({"result":{"songCount":0},"code":200})")});
  netease.script(
      "/api/song/lyric",
      {Reply::json(
          200,
          R"({"lrc":{"lyric":"[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies\n"},"code":200})")});

  // The route holds literal spaces, so a percent-encoded request misses the raw-target lookup and
  // matches on httplib's decoded path.
  lyricsovh.script(
      "/v1/The Band/Blue Sky",
      {Reply::json(200, R"({"lyrics":"Blue sky over me\r\nNothing but blue skies"})")});
  lyricsovh.fallback(Reply::json(404, R"({"error":"No lyrics found"})"));

  chartlyrics.script("/apiv1.asmx/SearchLyricDirect?artist=The%20Band&song=Blue%20Sky",
                     {Reply::text(200,
                                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<GetLyricResult>"
                                  "<LyricSong>Blue Sky</LyricSong><Lyric>Blue sky over me\r\n"
                                  "Nothing but blue skies &amp;amp; rain</Lyric></GetLyricResult>",
                                  "text/xml; charset=utf-8")});
  // A miss here is still a 200, with an empty Lyric element.
  chartlyrics.fallback(Reply::text(200,
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<GetLyricResult>"
                                   "<Lyric /></GetLyricResult>",
                                   "text/xml; charset=utf-8"));

  // The hit's url points back at this fake's own page route below.
  genius.script(
      "/api/search/multi?q=Blue%20Sky%20The%20Band",
      {Reply::json(
          200,
          R"({"response":{"sections":[{"type":"song","hits":[{"type":"song","result":{"title":"Blue Sky","primary_artist":{"name":"The Band"},"url":")" +
              genius.url() + R"(/The-band-blue-sky-lyrics"}}]}]}})")});
  genius.script("/api/search/multi", {Reply::json(200, R"({"response":{"sections":[]}})")});
  // The page keeps markup inside the lyrics container and an excluded Embed block, for a client's
  // parser to handle.
  genius.script("/The-band-blue-sky-lyrics",
                {Reply::text(200,
                             "<html><body><div class=\"Lyrics\" data-lyrics-container=\"true\">"
                             "Blue sky over me<br/>Nothing but <i>blue</i> skies"
                             "<div data-exclude-from-selection=\"true\">Embed</div></div>"
                             "</body></html>")});
}

}  // namespace kvl::fakes
