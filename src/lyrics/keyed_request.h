// What the keyed translators share: reading and checking keys, one POST with its error texts,
// and the two ways of cutting a text into requests (line batches, chunks).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::lyrics {

// The stored key of `account`, or the `missing` message. Control characters (CR, LF, NUL...)
// would end up in a header or a host name, so they are refused with `bad_form`.
Result<std::string> read_key(std::string_view account, std::string_view missing,
                             std::string_view bad_form);

struct KeyPair {
  std::string id;
  std::string secret;
};
// "<id>:<secret>" split at the first ":", both parts trimmed and non-empty.
std::optional<KeyPair> split_key_pair(std::string_view stored);

bool has_control_char(std::string_view text);

// "<prefix><code> <reason>: <first 200 characters of the body>".
CommandError status_error(std::string_view prefix, const http::Response& response);

// Sends one request, never following a redirect, and reads its 2xx reply as JSON. A transport failure or a 2xx reply that
// is not JSON reads "network: ..."; another status fails with status_error(prefix, ...).
Result<json> post_for_json(http::Client& client, const http::Request& request,
                           std::string_view prefix);

// Only non-blank lines are sent, `batch` at a time in order; `send` answers one translation per
// line it was given (fewer leave lines empty). The answer has as many lines as the text.
using BatchSender =
    std::function<Result<std::vector<std::string>>(std::span<const std::string_view> lines)>;
Result<std::string> translate_line_batches(std::string_view text, size_t batch,
                                           const BatchSender& send);

// The text cut by chunk_lyrics at `limit`, each chunk sent in order, joined by join_chunks.
using ChunkSender = std::function<Result<std::string>(std::string_view chunk)>;
Result<std::string> translate_chunks(std::string_view text, size_t limit, const ChunkSender& send);

// A member of `object` when it is a non-empty string, else "".
std::string string_member(const json& object, std::string_view name);

// "a=1&b=2" with every name and value percent-encoded.
std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> fields);

}  // namespace kvl::lyrics
