/*
 * Finds a cover picture for an artist and title by asking music services in turn and fetching the
 * first picture one of them points to. album_art_lookup makes one Deadline for the whole run and
 * hands it to each source function. Each source passes it on to search and fetch_image_by, so
 * every request gets only the time still left and none starts after it has passed. A source
 * searches a service for JSON, filters results by artist and title with names_match, and fetches
 * candidate addresses until looks_like_image accepts a body. album_art_urls collects iTunes
 * addresses without fetching them, and register_art_commands exposes both as dispatcher commands.
 */
#include "lyrics/album_art.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>

#include "lib/endpoints.h"
#include "lib/json.h"
#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/name_match.h"

namespace kvl::lyrics {
namespace {

std::string itunes_base() {
  return endpoint_base("itunes", "https://itunes.apple.com");
}
std::string deezer_base() {
  return endpoint_base("deezer", "https://api.deezer.com");
}
std::string musicbrainz_base() {
  return endpoint_base("musicbrainz", "https://musicbrainz.org");
}
std::string caa_base() {
  return endpoint_base("coverartarchive", "https://coverartarchive.org");
}
std::string discogs_base() {
  return endpoint_base("discogs", "https://api.discogs.com");
}

// Only 200..299 count, so a 304 or 404 answer is treated like a failed request.
bool success(const http::Response& r) {
  return r.status >= 200 && r.status <= 299;
}

// The whole lookup's time left, given to each request as its limit (never beyond the client's).
struct Deadline {
  // A steady_clock point, so changes to the wall clock neither shorten nor stretch the lookup.
  std::chrono::steady_clock::time_point at;

  // True from the moment `at` is reached; callers check it before each request so none starts
  // late.
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
  void limit(http::Request& request) const {
    // Time left in whole milliseconds, clamped to 1..kArtRequestLimit: with 30000 ms allowed and
    // 25000 used, the request gets 5000 ms; with 28000 left it gets 20000; once past, the negative
    // rest becomes 1 ms rather than a zero or negative timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        at - std::chrono::steady_clock::now());
    request.timeout = std::clamp(left, std::chrono::milliseconds(1), kArtRequestLimit);
  }
};

// Every picture fetch goes through here, so each carries both the size cap (a larger body counts
// as no picture) and the deadline's share of time.
http::Request picture_request(const std::string& url, const Deadline& deadline) {
  http::Request request = http::Request::get(url);
  request.max_body_bytes = kMaxPictureBytes;
  deadline.limit(request);
  return request;
}

// fetch_image within the lookup's deadline.
std::string fetch_image_by(http::Client& client, const std::string& url, const Deadline& deadline) {
  // Every failure gives "": time up, transport error, a status outside 2xx, or a body in no known
  // picture format. Callers therefore only test for empty.
  if (deadline.passed()) return "";
  auto response = client.send(picture_request(url, deadline));
  if (!response.ok() || !success(response.value())) return "";
  return looks_like_image(response.value().body) ? std::move(response.value().body) : "";
}

// A service answer as JSON; invalid UTF-8 becomes U+FFFD rather than failing the parse.
std::optional<json> parse_answer(const std::string& body) {
  // Valid bodies are parsed as they are; only invalid ones go through utf8_lossy, and parse_json's
  // result is passed on unchanged.
  return parse_json(is_valid_utf8(body) ? body : utf8_lossy(body));
}

// The array `key` of an answer object, or null when the answer has none.
const json* array_member(const std::optional<json>& answer, const char* key) {
  // A missing, unparsed or non-object answer and a member of the wrong type all give null, so each
  // source treats them alike as no results.
  if (!answer || !answer->is_object()) return nullptr;
  auto it = answer->find(key);
  return it != answer->end() && it->is_array() ? &*it : nullptr;
}

// The member `key` of an object, or null.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// A member's text; missing or not a text counts as "".
std::string text_of(const json& object, const char* key) {
  // A number, null or array under `key` reads as empty, the same as a missing member.
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Needed beside text_of because there an empty string and a missing member both read as "".
bool is_text(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again and the loop ends; e.g. one "100x100bb" becomes "600x600bb" once.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string query_text(std::string_view artist, std::string_view title) {
  // The space always joins the two, and trimming then drops it when the artist is empty, so artist
  // "" with title "Hello" queries as "Hello".
  std::string joined = std::string(artist) + " " + std::string(title);
  return percent_encode(trim_unicode_space(joined));
}

std::optional<json> search(http::Client& client, const std::string& url, bool need_success,
                           const Deadline& deadline, std::vector<http::Header> headers = {}) {
  // With need_success false any status is accepted and its body parsed; an error page then yields
  // no usable array for the caller.
  if (deadline.passed()) return std::nullopt;
  auto request = http::Request::get(url, std::move(headers));
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  deadline.limit(request);
  auto response = client.send(request);
  if (!response.ok() || (need_success && !success(response.value()))) return std::nullopt;
  return parse_answer(response.value().body);
}

std::string itunes_search_url(std::string_view artist, std::string_view title,
                              std::string_view entity, uint64_t limit) {
  // Artist and title form one term; `entity` picks album or song results and `limit` caps how many
  // come back.
  return itunes_base() + "/search?term=" + query_text(artist, title) +
         "&entity=" + std::string(entity) + "&limit=" + std::to_string(limit);
}

bool artist_matches(const std::string& found, std::string_view artist) {
  // An empty artist matches anyone, so a title alone can still find a cover.
  return artist.empty() || names_match(found, artist);
}

std::string from_itunes(std::string_view artist, std::string_view title, uint32_t size,
                        const Deadline& deadline) {
  auto client = shared_http_client();
  if (!client.ok()) return "";
  // Computed once; every resized address in this source uses the same edge.
  const std::string token = itunes_size_token(size);
  // Albums are searched before songs, at most 8 results each. The first result that matches artist
  // and title and has artworkUrl100 settles the outcome, unless its plain request fails outright.
  for (const char* entity : {"album", "song"}) {
    auto answer =
        search(client.value(), itunes_search_url(artist, title, entity, 8), true, deadline);
    const json* results = array_member(answer, "results");
    if (!results) continue;
    // Album results give their title in collectionName, song results in trackName.
    const char* name_key = std::string_view(entity) == "album" ? "collectionName" : "trackName";
    for (const json& result : *results) {
      if (!artist_matches(text_of(result, "artistName"), artist)) continue;
      if (!names_match(text_of(result, name_key), title)) continue;
      if (!is_text(result, "artworkUrl100")) continue;
      const std::string small = text_of(result, "artworkUrl100");
      if (deadline.passed()) return "";
      // The resized address is tried first; e.g. size 600 turns ".../100x100bb.jpg" into
      // ".../600x600bb.jpg".
      auto big = client.value().send(
          picture_request(replace_all(small, "100x100bb", token), deadline));
      if (big.ok() && success(big.value()) && looks_like_image(big.value().body)) {
        return std::move(big.value().body);
      }
      // The address as given: its body is the answer whatever the status, as long as it is a
      // picture; anything else ends this source.
      if (deadline.passed()) return "";
      auto plain = client.value().send(picture_request(small, deadline));
      // Only a transport failure moves on to the next result.
      if (!plain.ok()) continue;
      return looks_like_image(plain.value().body) ? std::move(plain.value().body) : "";
    }
  }
  return "";
}

std::string from_deezer(std::string_view artist, std::string_view title,
                        const Deadline& deadline) {
  auto client = shared_http_client();
  if (!client.ok()) return "";
  // Albums only, at most 8, with any status accepted.
  auto answer =
      search(client.value(),
             deezer_base() + "/search/album?q=" + query_text(artist, title) + "&limit=8", false,
             deadline);
  const json* items = array_member(answer, "data");
  if (!items) return "";
  for (const json& item : *items) {
    // A pointer, not `c ? item["artist"] : json()`: that form copies the whole subtree.
    const json* by = member(item, "artist");
    // An item without an artist object is tested as an empty name.
    if (!artist_matches(by ? text_of(*by, "name") : "", artist)) continue;
    if (!names_match(text_of(item, "title"), title)) continue;
    // Keys are tried in the listed order; a missing key or a failed fetch falls through to the
    // next key, then to the next item.
    for (const char* key : {"cover_xl", "cover_big", "cover_medium"}) {
      const std::string url = text_of(item, key);
      if (url.empty()) continue;
      std::string bytes = fetch_image_by(client.value(), url, deadline);
      if (!bytes.empty()) return bytes;
    }
  }
  return "";
}

std::string from_cover_art_archive(std::string_view artist, std::string_view title,
                                   const Deadline& deadline) {
  auto client = shared_http_client();
  if (!client.ok()) return "";
  // MusicBrainz gives release ids (at most 5), and the pictures then come from the Cover Art
  // Archive under each id.
  auto answer = search(client.value(),
                       musicbrainz_base() + "/ws/2/release/?query=" +
                           percent_encode(musicbrainz_query(artist, title)) + "&fmt=json&limit=5",
                       false, deadline);
  const json* releases = array_member(answer, "releases");
  if (!releases) return "";
  for (const json& release : *releases) {
    if (!is_text(release, "id")) continue;
    const std::string prefix = caa_base() + "/release/" + percent_encode(text_of(release, "id"));
    // Both edges are tried for one release, 1200 first, before the next release is tried.
    for (const char* edge : {"/front-1200", "/front-500"}) {
      std::string bytes = fetch_image_by(client.value(), prefix + edge, deadline);
      if (!bytes.empty()) return bytes;
    }
  }
  return "";
}

std::string from_discogs(std::string_view artist, std::string_view title,
                         const Deadline& deadline) {
  // Without a stored token this source gives nothing and makes no request.
  auto token = read_secret("discogs");
  if (!token.ok() || !token.value()) return "";
  // The token goes to the search alone: no redirect may carry it elsewhere, and the pictures
  // are fetched by a client that never saw it.
  http::ClientOptions options;
  options.follow_redirects = false;
  auto client = http::Client::create(options);
  if (!client.ok()) return "";
  // Releases only, at most 5, with the token header; any status is parsed.
  auto answer = search(client.value(),
                       discogs_base() + "/database/search?q=" + query_text(artist, title) +
                           "&type=release&per_page=5",
                       false, deadline, {{"Authorization", "Discogs token=" + *token.value()}});
  const json* results = array_member(answer, "results");
  if (!results) return "";
  auto pictures = shared_http_client();
  if (!pictures.ok()) return "";
  for (const json& result : *results) {
    const std::string url = text_of(result, "cover_image");
    // Empty addresses and any containing "spacer" are skipped before any request.
    if (url.empty() || url.find("spacer") != std::string::npos) continue;
    std::string bytes = fetch_image_by(pictures.value(), url, deadline);
    if (!bytes.empty()) return bytes;
  }
  return "";
}

}  // namespace

std::string itunes_size_token(uint32_t size) {
  // The edge is clamped to 100..1500: 0 gives "100x100bb", 600 gives "600x600bb", 3000 gives
  // "1500x1500bb".
  const uint32_t edge = std::min<uint32_t>(std::max<uint32_t>(size, 100), 1500);
  return std::to_string(edge) + "x" + std::to_string(edge) + "bb";
}

bool looks_like_image(std::string_view bytes) {
  // Only the leading signature is checked, so a truncated picture still passes. WebP needs at
  // least 12 bytes so the "WEBP" tag at offset 8 can be read.
  return bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") ||
         bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a") ||
         (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

std::string musicbrainz_query(std::string_view artist, std::string_view title) {
  // Each name becomes one quoted phrase: the title Say "Hi" becomes release:"Say \"Hi\"". An empty
  // artist leaves the AND artist part out.
  auto phrase = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string query = "release:" + phrase(title);
  if (!artist.empty()) query += " AND artist:" + phrase(artist);
  return query;
}

std::string fetch_image(http::Client& client, const std::string& url) {
  // A fresh deadline of kArtRequestLimit from now, so a single fetch gets 20000 ms and no more.
  return fetch_image_by(client, url, Deadline{std::chrono::steady_clock::now() + kArtRequestLimit});
}

std::string album_art_lookup(std::string_view artist, std::string_view title, uint32_t size,
                             const std::vector<std::string>& order,
                             std::chrono::milliseconds limit) {
  // Built once; discogs is not in it, so that source runs only when named.
  static const std::vector<std::string> default_order = {"itunes", "deezer", "caa"};
  const Deadline deadline{std::chrono::steady_clock::now() + limit};
  // Unknown ids leave bytes empty and fall through to the next source.
  for (const std::string& id : order.empty() ? default_order : order) {
    // Checked before each source so none begins after the limit; a source already running stops at
    // its own deadline checks.
    if (deadline.passed()) break;
    std::string bytes;
    if (id == "itunes")
      bytes = from_itunes(artist, title, size, deadline);
    else if (id == "deezer")
      bytes = from_deezer(artist, title, deadline);
    else if (id == "caa")
      bytes = from_cover_art_archive(artist, title, deadline);
    else if (id == "discogs")
      bytes = from_discogs(artist, title, deadline);
    if (!bytes.empty()) return bytes;
  }
  return "";
}

std::vector<std::string> album_art_urls(std::string_view artist, std::string_view title,
                                        uint32_t size, uint64_t max) {
  const std::string token = itunes_size_token(size);
  // iTunes is asked for `max` results, at most 25, or 1 when `max` is 0.
  const uint64_t limit = max == 0 ? 1 : std::min<uint64_t>(max, 25);
  std::vector<std::string> urls;
  auto client = shared_http_client();
  if (!client.ok()) return urls;
  // Song and album searches can give the same artwork, so duplicates are dropped by full resized
  // address, keeping first-seen order.
  std::set<std::string> seen;
  // The lookup limit, not the request limit, bounds both searches together.
  const Deadline deadline{std::chrono::steady_clock::now() + kArtLookupLimit};
  for (const char* entity : {"song", "album"}) {
    auto answer =
        search(client.value(), itunes_search_url(artist, title, entity, limit), true, deadline);
    const json* results = array_member(answer, "results");
    if (!results) continue;
    for (const json& result : *results) {
      std::string found = text_of(result, "artistName");
      if (!artist_matches(found, artist)) continue;
      // Lowercasing is ASCII only and comes after matching, so names_match saw the name as given
      // while the "various" and "compilation" test ignores case.
      std::transform(found.begin(), found.end(), found.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (found.find("various") != std::string::npos ||
          found.find("compilation") != std::string::npos) {
        continue;
      }
      if (!is_text(result, "artworkUrl100")) continue;
      std::string url = replace_all(text_of(result, "artworkUrl100"), "100x100bb", token);
      if (seen.insert(url).second) urls.push_back(std::move(url));
    }
    // The album search is skipped once songs already gave enough; one search can still overshoot
    // `max`, hence the cut below.
    if (urls.size() >= max) break;
  }
  if (urls.size() > max) urls.resize(max);
  return urls;
}

}  // namespace kvl::lyrics

namespace kvl {

void register_art_commands(Dispatcher& dispatcher) {
  // Uses the default lookup limit; the answer's bytes are empty when no source finds a picture.
  dispatcher.set_handler("album_art", [](const Args& a, AppHost&) {
    return Answer::bytes(lyrics::album_art_lookup(a.str("artist"), a.str("title"), a.u32("size"),
                                                  a.str_list("order")));
  });
  dispatcher.set_handler("album_art_urls", [](const Args& a, AppHost&) {
    return Answer::value(
        json(lyrics::album_art_urls(a.str("artist"), a.str("title"), a.u32("size"), a.u64("max"))));
  });
}

}  // namespace kvl
