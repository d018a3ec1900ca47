// What every request to an OpenAI-compatible language-model service shares: the client, the
// bases tried for a configured address, the provider key and headers, the error text of a
// failed reply, the reading of a reply choice and the routing note of the local gateway.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::ai {

// Connect within 15 s; the whole exchange, a streamed answer included, within 120 s.
Result<http::Client> llm_http_client();

// The base without trailing "/", then the same with "/v1" unless it already ends so.
std::vector<std::string> base_candidates(std::string_view base);

// Refuses any account but "", "openrouter" and "aiprov:<id>": a page script must not be able
// to send another feature's token (say "github") to a host of its choosing.
Status check_key_account(std::string_view account);

// The stored key of an allowed account; "" when none is stored or the account is "". A key
// that would break its header line is refused, naming the account.
Result<std::string> provider_key(std::string_view account);

// Refuses a key with a control character before it goes into a header.
Status check_key_chars(std::string_view account, std::string_view key);

// The referrer and title the services show for requests of this program.
inline constexpr std::string_view kReferrer = "https://kinvale.app/";
inline constexpr std::string_view kAppTitle = "Kinvale";

// Chat request headers in the order they are sent; "Authorization" only with a key.
std::vector<http::Header> chat_headers(std::string_view key, bool event_stream);
std::vector<http::Header> auth_headers(std::string_view key);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

// The first `count` Unicode scalar values of `text` (read lossily as UTF-8).
std::string first_scalars(std::string_view text, size_t count);

// "LLM HTTP <status>: <message>" for a reply whose status is not a success.
CommandError llm_http_error_text(long status, std::string_view body);

struct ReplyText {
  std::string content;
  std::string reasoning;
  bool operator==(const ReplyText&) const = default;
};

// Answer and reasoning text of one choice (`delta` when present, else `message`); null when
// the reply had no first choice.
ReplyText reply_text(const json* choice);

// The first element of the reply's `choices`, or null.
const json* first_choice(const json& reply);

// The chat body's `model`: trimmed, or nullopt when blank or "empty" in any letter case.
std::optional<std::string> model_field(std::string_view model);

// Keeps the gateway's "x-routed-via" note of this reply when it is plain printable ASCII.
void note_routed_via(const http::Response& reply);
// The last note kept; nullopt until a reply carried one.
std::optional<std::string> last_route();

// Sends one request per candidate (path appended) until a reply is accepted: a 2xx is taken,
// a 404 moves on while a candidate remains, anything else ends the call with its error.
// `send` answers a transport failure as its error and otherwise the reply, body included.
Result<http::Response> try_candidates(
    std::string_view base, std::string_view path,
    const std::function<Result<http::Response>(const std::string& url)>& send);

}  // namespace kvl::ai
