/*
 * Looks up a track's album and release year through the iTunes Search API and exposes the lookup
 * as the track_album command. track_album asks for up to ten song results. It keeps the first one
 * whose artist and title pass names_match and whose album name is still non-empty after
 * clean_album_name. Every failure becomes no value, which the handler answers as null.
 * clean_album_name strips trailing edition notes and " - Single" or " - EP" suffixes from a
 * collection name.
 */
#include "lyrics/track_album.h"

#include "lib/endpoints.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/unicode_text.h"
#include "lib/unicode_trim.h"
#include "lyrics/name_match.h"

namespace kvl::lyrics {
namespace {

constexpr std::string_view kEditionWords[] = {"version",  "remaster", "edition",
                                              "deluxe",   "mono",     "stereo",
                                              "expanded", "anniversary", "bonus"};

std::string text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void to_json(ordered_json& j, const AlbumInfo& a) {
  j = ordered_json{{"album", a.album}, {"year", a.year}};
}

std::string clean_album_name(std::string_view name) {
  std::string out(name);
  while (true) {
    // Each pass looks only at the final parenthesised group. For example, "Abbey Road (Remastered
    // 2009)" has a tail containing "remaster", so that group is cut and the loop checks the group
    // before it.
    size_t open = out.rfind(" (");
    if (open == std::string::npos || !out.ends_with(')')) break;
    std::string tail = lower_full(std::string_view(out).substr(open));
    bool edition = false;
    for (auto word : kEditionWords) edition = edition || tail.find(word) != std::string::npos;
    // A final group without an edition word, such as " (Live)", stops the loop, so any edition
    // group before it stays.
    if (!edition) break;
    out.erase(open);
  }
  out = std::string(trim_unicode_space(out));
  while (out.ends_with(" - Single")) out.erase(out.size() - 9);
  while (out.ends_with(" - EP")) out.erase(out.size() - 5);
  return out;
}

std::optional<AlbumInfo> track_album(std::string_view artist, std::string_view title) {
  auto client = shared_http_client();
  if (!client.ok()) return std::nullopt;
  std::string term(trim_unicode_space(std::string(artist) + " " + std::string(title)));
  auto request = http::Request::get(endpoint_base("itunes", "https://itunes.apple.com") +
                                    "/search?term=" + percent_encode(term) +
                                    "&entity=song&limit=10");
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  auto response = client->send(request);
  if (!response.ok()) return std::nullopt;
  auto body = parse_json(utf8_lossy(response->body));
  if (!body || !body->is_object()) return std::nullopt;
  auto results = body->find("results");
  if (results == body->end() || !results->is_array()) return std::nullopt;
  for (const auto& result : *results) {
    if (!result.is_object()) continue;
    // An empty artist skips the artist check, so the title alone decides the match.
    if (!artist.empty() && !names_match(text_member(result, "artistName"), artist)) continue;
    if (!names_match(text_member(result, "trackName"), title)) continue;
    std::string album = clean_album_name(text_member(result, "collectionName"));
    if (album.empty()) continue;
    // The year is the leading four of releaseDate, taken by first_scalars; a missing date gives
    // whatever first_scalars makes of an empty string.
    std::string date = text_member(result, "releaseDate");
    return AlbumInfo{std::move(album), std::string(first_scalars(date, 4))};
  }
  return std::nullopt;
}

}  // namespace kvl::lyrics

namespace kvl {

void register_track_album_command(Dispatcher& dispatcher) {
  dispatcher.set_handler("track_album", [](const Args& a, AppHost&) {
    auto album = lyrics::track_album(a.str("artist"), a.str("title"));
    if (!album) return Answer::null();
    return Answer::value(ordered_json(*album));
  });
}

}  // namespace kvl
