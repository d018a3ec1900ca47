/*
 * LRCLIB lookups, plus the reply-reading helpers every lyrics site shares. lrclib_get asks
 * /api/get by exact artist and title and, on a 404 or a reply with no text, hands over to
 * lrclib_search, whose array pick_search_entry reduces to one find. Both go through lrclib_send,
 * which resends once after a 429 or 5xx. Replies are read with read_json_body and json_text, which
 * give trimmed text with LF line ends.
 */
#include "lyrics/lrclib.h"

#include <thread>

#include "lib/endpoints.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::lyrics {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

CommandError lrclib_status_error(long status) {
  return CommandError::other("lrclib HTTP " + std::to_string(status));
}

// ordered_json keeps insertion order, so the keys come out as written here.
std::string write_lyrics_result(const LyricsResult& result) {
  ordered_json out;
  out["plain"] = result.plain;
  out["synced"] = result.synced;
  out["source"] = result.source;
  out["sourceUrl"] = result.source_url;
  return dump_json(out);
}

Result<http::Client> lyrics_client(const LyricsOptions& options) {
  // Given client options build a fresh client; otherwise the shared client is used.
  if (options.client) return http::Client::create(*options.client);
  return shared_http_client();
}

std::string lrclib_base() {
  return endpoint_base("lrclib", "https://lrclib.net");
}

std::string encode_name(std::string_view name) {
  return percent_encode(trim_unicode_space(name));
}

std::string encode_pair(std::string_view first, std::string_view second) {
  // Trimming again after joining drops the space when one side is blank: " A " and "" give "A".
  std::string joined = std::string(trim_unicode_space(first)) + " ";
  joined += trim_unicode_space(second);
  return percent_encode(trim_unicode_space(joined));
}

Result<json> read_json_body(std::string_view body) {
  try {
    // The parser checks UTF-8 itself, so only a refused body is looked at again.
    try {
      return read_answer_json(body);
    } catch (const json::parse_error&) {
      // A parse error on valid UTF-8 is a real syntax error and goes to the outer catch; only
      // invalid UTF-8 gets a second try after lossy conversion.
      if (is_valid_utf8(body)) throw;
    }
    return read_answer_json(utf8_lossy(body));
  } catch (const json::exception& e) {
    return CommandError::other("network: " + std::string(e.what()));
  }
}

std::string clean_text(std::string_view text) {
  // Without CR LF only trimming is needed; a lone CR is kept either way, so "a\r\nb\rc" becomes
  // "a\nb\rc".
  if (text.find("\r\n") == std::string_view::npos) {
    return std::string(trim_unicode_space(text));
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return std::string(trim_unicode_space(out));
}

std::string json_text(const json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return clean_text(it->get_ref<const std::string&>());
}

Result<http::Response> lrclib_send(http::Client& client, const std::string& address,
                                   std::chrono::milliseconds resend_delay) {
  auto request = http::Request::get(address);
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  auto first = client.send(request);
  if (!first.ok()) return first;
  long status = first->status;
  // Only 429 and 5xx are resent, and only once; a transport failure or any other status returns at
  // once, and the second answer stands even if it is another 429.
  if (status != 429 && (status < 500 || status > 599)) return first;
  // Commands run on worker threads of their own, so waiting here holds up nobody else.
  std::this_thread::sleep_for(resend_delay);
  return client.send(request);
}

Result<FoundLyrics> lrclib_get(http::Client& client, std::string_view artist,
                               std::string_view title, std::chrono::milliseconds resend_delay) {
  std::string address = lrclib_base() + "/api/get?artist_name=" + encode_name(artist) +
                        "&track_name=" + encode_name(title);
  auto response = lrclib_send(client, address, resend_delay);
  if (!response.ok()) return response.error();
  // A 404 and an empty find both fall back to the search, whose result or error then replaces this
  // one; the /api/get address becomes the source only when that reply had text.
  if (response->status == 404) return lrclib_search(client, artist, title, resend_delay);
  if (!is_success(response->status)) return lrclib_status_error(response->status);
  auto body = read_json_body(response->body);
  if (!body.ok()) return body.error();
  FoundLyrics found{json_text(*body, "plainLyrics"), json_text(*body, "syncedLyrics"),
                    std::move(address)};
  if (found.plain.empty() && found.synced.empty()) {
    return lrclib_search(client, artist, title, resend_delay);
  }
  return found;
}

Result<FoundLyrics> lrclib_search(http::Client& client, std::string_view artist,
                                  std::string_view title, std::chrono::milliseconds resend_delay) {
  std::string address = lrclib_base() + "/api/search?q=" + encode_pair(artist, title);
  auto response = lrclib_send(client, address, resend_delay);
  if (!response.ok()) return response.error();
  if (!is_success(response->status)) return lrclib_status_error(response->status);
  auto body = read_json_body(response->body);
  if (!body.ok()) return body.error();
  return pick_search_entry(*body, address);
}

Result<FoundLyrics> pick_search_entry(const json& body, const std::string& address) {
  // Example: entries [plain A] then [plain B, synced B'] pick B with B'; entries [plain A], [plain
  // C] pick A. Entries that are not objects read as empty and are passed over.
  if (!body.is_array()) return CommandError::not_found("lyrics not found");
  std::optional<FoundLyrics> first_plain;
  for (const auto& entry : body) {
    std::string synced = json_text(entry, "syncedLyrics");
    if (!synced.empty()) {
      return FoundLyrics{json_text(entry, "plainLyrics"), std::move(synced), address};
    }
    // Once a plain fallback is held, later plain-only entries are skipped, but the scan goes on
    // looking for synced text.
    if (first_plain) continue;
    if (std::string plain = json_text(entry, "plainLyrics"); !plain.empty()) {
      first_plain = FoundLyrics{std::move(plain), "", address};
    }
  }
  if (first_plain) return *std::move(first_plain);
  return CommandError::not_found("lyrics not found");
}

}  // namespace kvl::lyrics
