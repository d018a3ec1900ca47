/*
 * Helpers the keyed translators build on. A key is read from the secret store and vetted, and one
 * request goes out through post_for_json with redirects off and a capped body; any non-2xx reply
 * becomes a status_error. Long texts are cut either into line batches or into chunks, and a
 * caller-supplied sender translates them one request at a time.
 */
#include "lyrics/keyed_request.h"

#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/chunking.h"

namespace kvl::lyrics {

// Bytes below 0x20 and DEL count, tab included; bytes of 0x80 and above pass, so multibyte UTF-8
// is never refused.
bool has_control_char(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

Result<std::string> read_key(std::string_view account, std::string_view missing,
                             std::string_view bad_form) {
  auto stored = read_secret(account);
  if (!stored.ok()) return stored.error();
  // A store error passes through unchanged; only an absent entry gets the `missing` text.
  if (!stored.value()) return CommandError::other(std::string(missing));
  std::string key = std::move(**stored);
  if (has_control_char(trim_unicode_space(key))) return CommandError::other(std::string(bad_form));
  return key;
}

std::optional<KeyPair> split_key_pair(std::string_view stored) {
  // The first colon splits, so the secret may hold colons: "ab : c:d" gives id "ab" and secret
  // "c:d".
  size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  KeyPair pair{std::string(trim_unicode_space(stored.substr(0, colon))),
               std::string(trim_unicode_space(stored.substr(colon + 1)))};
  if (pair.id.empty() || pair.secret.empty()) return std::nullopt;
  return pair;
}

CommandError status_error(std::string_view prefix, const http::Response& response) {
  std::string body = utf8_lossy(response.body);
  return CommandError::other(std::string(prefix) + http_status_text(response.status) + ": " +
                             std::string(utf8_prefix(body, 200)));
}

Result<json> post_for_json(http::Client& client, const http::Request& request,
                           std::string_view prefix) {
  // Every keyed service sends its key in a header or the body; a redirect answers as itself.
  http::Request keyed = request;
  // The request is copied, so the caller's own settings stay untouched.
  keyed.follow_redirects = false;
  keyed.max_body_bytes = http::kMaxJsonAnswerBytes;
  auto response = client.send(keyed);
  if (!response.ok()) return response.error();
  // Any non-2xx becomes status_error, including a 3xx left unfollowed above.
  if (response->status < 200 || response->status > 299) return status_error(prefix, *response);
  try {
    return read_answer_json(response->body);
  } catch (const json::exception& e) {
    return CommandError::other("network: " + utf8_lossy(e.what()));
  }
}

Result<std::string> translate_line_batches(std::string_view text, size_t batch,
                                           const BatchSender& send) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string> results(lines.size());
  std::vector<size_t> positions;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!trim_unicode_space(lines[i]).empty()) positions.push_back(i);
  }
  // `batch` must be at least 1; with 0, `start` never advances.
  for (size_t start = 0; start < positions.size(); start += batch) {
    size_t end = std::min(positions.size(), start + batch);
    std::vector<std::string_view> sent;
    for (size_t k = start; k < end; ++k) sent.push_back(lines[positions[k]]);
    auto translated = send(sent);
    if (!translated.ok()) return translated.error();
    // Extra answers are dropped and missing ones leave their lines empty; the first failing batch
    // ends everything, with no partial text.
    for (size_t k = 0; k < sent.size() && k < translated->size(); ++k) {
      results[positions[start + k]] = std::move((*translated)[k]);
    }
  }
  std::string out;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += '\n';
    out += results[i];
  }
  return out;
}

// Chunks go one by one in order and the first failure is returned; results line up with chunks by
// index for join_chunks.
Result<std::string> translate_chunks(std::string_view text, size_t limit, const ChunkSender& send) {
  std::vector<LyricsChunk> chunks = chunk_lyrics(text, limit);
  std::vector<std::string> results;
  for (const auto& chunk : chunks) {
    auto translated = send(chunk.text);
    if (!translated.ok()) return translated.error();
    results.push_back(std::move(*translated));
  }
  return join_chunks(chunks, results);
}

std::string string_member(const json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

}  // namespace kvl::lyrics
