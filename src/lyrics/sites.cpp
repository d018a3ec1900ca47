/*
 * The lyrics sites behind fetch_lyrics, and the dispatch over them. lyrics_from_sites builds one
 * client, looks each requested id up in kSites and calls that site's lookup until one returns a
 * find. That find becomes the LyricsResult, with the id as its source. Each site sends plain GETs
 * with a capped body, reads JSON or text, and reports "lyrics not found" when the reply holds no
 * text; NetEase answers LRC, which lrc_to_plain strips into plain text.
 */
#include "lyrics/sites.h"

#include "lib/endpoints.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/genius.h"

namespace kvl::lyrics {
namespace {

CommandError nothing_found() {
  return CommandError::not_found("lyrics not found");
}

std::string netease_base() {
  return endpoint_base("netease", "https://music.163.com");
}

// GETs with the given headers; the status is left to the caller.
Result<http::Response> get(http::Client& client, std::string url,
                           std::vector<http::Header> headers = {}) {
  // Every site's replies share the JSON size cap, including the ChartLyrics text reply.
  auto request = http::Request::get(std::move(url), std::move(headers));
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  return client.send(request);
}

// result.songs[0].id, only as a JSON integer from 0 to 2^64 - 1.
std::optional<uint64_t> first_song_id(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto result = body.find("result");
  if (result == body.end() || !result->is_object()) return std::nullopt;
  auto songs = result->find("songs");
  if (songs == result->end() || !songs->is_array() || songs->empty()) return std::nullopt;
  const json& song = songs->front();
  if (!song.is_object()) return std::nullopt;
  auto id = song.find("id");
  if (id == song.end()) return std::nullopt;
  // Integers may read as unsigned or as signed, so both are accepted; a negative, fractional or
  // string id gives nothing.
  if (id->is_number_unsigned()) return id->get<uint64_t>();
  if (id->is_number_integer() && id->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(id->get<int64_t>());
  }
  return std::nullopt;
}

struct Site {
  std::string_view id;
  Result<FoundLyrics> (*lookup)(http::Client&, std::string_view, std::string_view,
                                const LyricsOptions&);
};

// Only lrclib uses the options; each lambda captures nothing, so it converts to the function
// pointer in Site.
constexpr Site kSites[] = {
    {"lrclib", [](http::Client& c, std::string_view a, std::string_view t,
                  const LyricsOptions& o) { return lrclib_get(c, a, t, o.resend_delay); }},
    {"netease", [](http::Client& c, std::string_view a, std::string_view t,
                   const LyricsOptions&) { return netease_lyrics(c, a, t); }},
    {"lyricsovh", [](http::Client& c, std::string_view a, std::string_view t,
                     const LyricsOptions&) { return lyricsovh_lyrics(c, a, t); }},
    {"chartlyrics", [](http::Client& c, std::string_view a, std::string_view t,
                       const LyricsOptions&) { return chartlyrics_lyrics(c, a, t); }},
    {"genius", [](http::Client& c, std::string_view a, std::string_view t,
                  const LyricsOptions&) { return genius_lyrics(c, a, t); }},
};

}  // namespace

Result<LyricsResult> lyrics_from_sites(std::string_view artist, std::string_view title,
                                       std::span<const std::string> ids,
                                       const LyricsOptions& options) {
  auto client = lyrics_client(options);
  if (!client.ok()) return client.error();
  // Each failure overwrites `last`, so only the final site's error is reported, always as
  // not_found; with no ids it stays "". An unknown id counts as a failure, and the next id is
  // tried.
  std::string last;
  for (const std::string& id : ids) {
    const Site* site = nullptr;
    for (const Site& s : kSites) {
      if (s.id == id) site = &s;
    }
    Result<FoundLyrics> found =
        site ? site->lookup(*client, artist, title, options)
             : Result<FoundLyrics>(CommandError::other("unknown lyrics provider: " + id));
    if (found.ok()) {
      return LyricsResult{std::move(found->plain), std::move(found->synced), id,
                          std::move(found->address)};
    }
    last = id + ": " + command_error_text(found.error());
  }
  return CommandError::not_found(std::move(last));
}

Result<FoundLyrics> netease_lyrics(http::Client& client, std::string_view artist,
                                   std::string_view title) {
  std::string base = netease_base();
  std::vector<http::Header> referer = {{"Referer", base}};
  // The search puts title before artist and asks for one song; its status is not checked, so the
  // JSON read alone decides.
  auto search =
      get(client, base + "/api/search/get/web?s=" + encode_pair(title, artist) + "&type=1&limit=1",
          referer);
  if (!search.ok()) return search.error();
  auto found = read_json_body(search->body);
  if (!found.ok()) return found.error();
  auto id = first_song_id(*found);
  if (!id) return nothing_found();

  std::string id_text = std::to_string(*id);
  // The same Referer goes on both requests.
  auto lyric_answer =
      get(client, base + "/api/song/lyric?id=" + id_text + "&lv=1&kv=1&tv=1", referer);
  if (!lyric_answer.ok()) return lyric_answer.error();
  auto body = read_json_body(lyric_answer->body);
  if (!body.ok()) return body.error();
  std::string lyric;
  if (body->is_object()) {
    auto lrc = body->find("lrc");
    if (lrc != body->end() && lrc->is_object()) {
      auto text = lrc->find("lyric");
      if (text != lrc->end() && text->is_string()) lyric = text->get<std::string>();
    }
  }
  // A lyric of only whitespace counts as none; the raw LRC becomes the synced text and its
  // stripped form the plain text.
  if (trim_unicode_space(lyric).empty()) return nothing_found();
  std::string plain = lrc_to_plain(lyric);
  return FoundLyrics{std::move(plain), std::move(lyric), base + "/song?id=" + id_text};
}

std::string lrc_to_plain(std::string_view lrc) {
  std::string out;
  out.reserve(lrc.size());
  std::string line;
  size_t pos = 0;
  // `<=` also reads a last line without LF; text ending in LF yields one more empty line, which is
  // dropped like any blank one.
  while (pos <= lrc.size()) {
    size_t eol = lrc.find('\n', pos);
    if (eol == std::string_view::npos) eol = lrc.size();
    std::string_view raw = lrc.substr(pos, eol - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // A tag starts at '[' or '<' followed by a digit, so "[00:12.30]Hi <00:13.00>there" becomes
      // "Hi there" while "[ar:Name]" stays as text.
      bool opens =
          (c == '[' || c == '<') && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9';
      if (!opens) {
        line += c;
        continue;
      }
      size_t close = raw.find(c == '[' ? ']' : '>', i + 2);
      // An unclosed tag drops the rest of its line.
      if (close == std::string_view::npos) break;
      i = close;
    }
    std::string_view kept = trim_unicode_space(line);
    if (!kept.empty()) {
      out += kept;
      out += '\n';
    }
    pos = eol + 1;
  }
  return std::string(trim_unicode_space(out));
}

Result<FoundLyrics> lyricsovh_lyrics(http::Client& client, std::string_view artist,
                                     std::string_view title) {
  std::string address = endpoint_base("lyricsovh", "https://api.lyrics.ovh") + "/v1/" +
                        encode_name(artist) + "/" + encode_name(title);
  auto response = get(client, address);
  if (!response.ok()) return response.error();
  long status = response->status;
  // A 404 means no lyrics; any other non-2xx is an error, and a reply without a "lyrics" string is
  // again not found.
  if (status == 404) return nothing_found();
  if (status < 200 || status > 299) {
    return CommandError::other("lyricsovh HTTP " + http_status_text(status));
  }
  auto body = read_json_body(response->body);
  if (!body.ok()) return body.error();
  std::string text = json_text(*body, "lyrics");
  if (text.empty()) return nothing_found();
  return FoundLyrics{std::move(text), "", std::move(address)};
}

Result<FoundLyrics> chartlyrics_lyrics(http::Client& client, std::string_view artist,
                                       std::string_view title) {
  // The service has no TLS; only public names travel and only text comes back.
  std::string address = endpoint_base("chartlyrics", "http://api.chartlyrics.com") +
                        "/apiv1.asmx/SearchLyricDirect?artist=" + encode_name(artist) +
                        "&song=" + encode_name(title);
  auto response = get(client, address);
  if (!response.ok()) return response.error();
  std::string body = utf8_lossy(response->body);
  std::string text;
  // The status is not checked: only the first <Lyric>...</Lyric> pair counts, and its entities are
  // decoded before clean_text turns CR LF into LF and trims.
  static constexpr std::string_view kOpen = "<Lyric>";
  if (size_t open = body.find(kOpen); open != std::string::npos) {
    size_t from = open + kOpen.size();
    if (size_t close = body.find("</Lyric>", from); close != std::string::npos) {
      text = clean_text(decode_entities(std::string_view(body).substr(from, close - from)));
    }
  }
  if (text.empty()) return nothing_found();
  return FoundLyrics{std::move(text), "", std::move(address)};
}

}  // namespace kvl::lyrics
