/*
 * Reads and writes LRCLIB results for the synced-lyrics and search commands. fetch_synced_lyrics
 * goes through lrclib_get and accepts a find only when its synced text is not blank. search_lyrics
 * sends one /api/search GET and hands the parsed body to read_candidates, which turns entries into
 * LyricsCandidate values; write_candidates serialises those back to JSON. Missing or mistyped
 * entry members become empty strings or zero instead of errors.
 */
#include "lyrics/synced.h"

#include "lib/unicode_trim.h"

namespace kvl::lyrics {
namespace {

// This counts entries looked at, not candidates kept. An answer whose first 40 entries all lack
// text yields no candidates, even if later entries have some.
constexpr size_t kCandidateEntries = 40;

// Gives an empty string when the key is absent or not a string, so a partial entry still becomes a
// candidate.
std::string trimmed_member(const json& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return std::string(trim_unicode_space(it->get_ref<const std::string&>()));
}

double number_member(const json& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

std::string write_candidates(const std::vector<LyricsCandidate>& candidates) {
  ordered_json out = ordered_json::array();
  for (const auto& c : candidates) {
    ordered_json entry;
    entry["name"] = c.name;
    entry["artist"] = c.artist;
    entry["album"] = c.album;
    entry["duration"] = c.duration;  // a double: 215 is written 215.0
    entry["plain"] = c.plain;
    entry["synced"] = c.synced;
    entry["source"] = "lrclib";
    out.push_back(std::move(entry));
  }
  return dump_json(out);
}

Result<LyricsResult> fetch_synced_lyrics(std::string_view artist, std::string_view title,
                                         const LyricsOptions& options) {
  auto client = lyrics_client(options);
  if (!client.ok()) return client.error();
  auto found = lrclib_get(*client, artist, title, options.resend_delay);
  if (!found.ok()) {
    return CommandError::not_found("lrclib: " + command_error_text(found.error()));
  }
  // A find that has plain text but blank synced text is still NotFound, so this command never
  // returns a result with empty synced text.
  if (trim_unicode_space(found->synced).empty()) {
    return CommandError::not_found("lrclib: no synced");
  }
  return LyricsResult{std::move(found->plain), std::move(found->synced), "lrclib",
                      std::move(found->address)};
}

Result<std::vector<LyricsCandidate>> search_lyrics(std::string_view artist, std::string_view title,
                                                   const LyricsOptions& options) {
  auto client = lyrics_client(options);
  if (!client.ok()) return client.error();
  auto request = http::Request::get(lrclib_base() + "/api/search?q=" + encode_pair(artist, title));
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  auto response = client->send(request);
  if (!response.ok()) return response.error();
  // Any status outside 200..299 becomes lrclib_status_error's error, and the body is not read.
  if (response->status < 200 || response->status > 299) {
    return lrclib_status_error(response->status);
  }
  auto body = read_json_body(response->body);
  if (!body.ok()) return body.error();
  return read_candidates(*body);
}

std::vector<LyricsCandidate> read_candidates(const json& body) {
  std::vector<LyricsCandidate> out;
  if (!body.is_array()) return out;
  size_t looked_at = 0;
  for (const auto& entry : body) {
    if (looked_at++ == kCandidateEntries) break;
    std::string plain = json_text(entry, "plainLyrics");
    std::string synced = json_text(entry, "syncedLyrics");
    if (plain.empty() && synced.empty()) continue;
    out.push_back({trimmed_member(entry, "trackName"), trimmed_member(entry, "artistName"),
                   trimmed_member(entry, "albumName"), number_member(entry, "duration"),
                   std::move(plain), std::move(synced)});
  }
  return out;
}

}  // namespace kvl::lyrics
