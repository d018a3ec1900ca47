// LRCLIB: the lyrics service behind every lyrics command, and the record the lyrics commands
// answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::lyrics {

// One site's find: the plain text, the LRC text ("" when none) and where it came from.
struct FoundLyrics {
  std::string plain;
  std::string synced;
  std::string address;
};

// The answer of fetch_lyrics and fetch_synced_lyrics.
struct LyricsResult {
  std::string plain;
  std::string synced;
  std::string source;
  std::string source_url;
};

// Compact {"plain","synced","source","sourceUrl"}, in that order.
std::string write_lyrics_result(const LyricsResult& result);

inline constexpr std::chrono::milliseconds kLrclibResendDelay{1500};

// What the lyrics commands take from outside; tests shorten the waits.
struct LyricsOptions {
  std::optional<http::ClientOptions> client;  // the shared client when unset
  std::chrono::milliseconds resend_delay = kLrclibResendDelay;
};

// The client a lyrics command uses for all its requests.
Result<http::Client> lyrics_client(const LyricsOptions& options);

// "https://lrclib.net" unless replaced.
std::string lrclib_base();

// A name as it goes into a query: trimmed, then percent-encoded.
std::string encode_name(std::string_view name);
// "first second" trimmed (no stray space when either is blank), then percent-encoded.
std::string encode_pair(std::string_view first, std::string_view second);

// Reads a service's JSON answer; invalid UTF-8 becomes U+FFFD first. Fails "network: ...".
Result<json> read_json_body(std::string_view body);

// CR LF becomes LF, then the ends are trimmed.
std::string clean_text(std::string_view text);

// The string member `key` of an object, cleaned; "" for anything else.
std::string json_text(const json& value, std::string_view key);

// "lrclib HTTP <code>": an answer outside 200 to 299.
CommandError lrclib_status_error(long status);

// One GET; a 429 or 5xx is sent once more after `resend_delay`, and that answer stands.
Result<http::Response> lrclib_send(http::Client& client, const std::string& address,
                                   std::chrono::milliseconds resend_delay = kLrclibResendDelay);

// /api/get, falling back to the search on 404 or an answer without text.
Result<FoundLyrics> lrclib_get(http::Client& client, std::string_view artist,
                               std::string_view title,
                               std::chrono::milliseconds resend_delay = kLrclibResendDelay);

// The choice among /api/search entries: the first with synced text, else the first with plain
// text; "lyrics not found" for anything else. `address` goes into the find.
Result<FoundLyrics> pick_search_entry(const json& body, const std::string& address);

// /api/search: the first entry with synced text, else the first with plain text.
Result<FoundLyrics> lrclib_search(http::Client& client, std::string_view artist,
                                  std::string_view title,
                                  std::chrono::milliseconds resend_delay = kLrclibResendDelay);

}  // namespace kvl::lyrics
