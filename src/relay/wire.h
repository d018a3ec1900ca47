// The client's side of the relay protocol: the HTTP client, addressed requests, the error
// texts of failed requests and the record in which the server hands out one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/result.h"
#include "relay/session.h"
#include "relay/strict_json.h"

namespace kvl::relay {

inline constexpr std::string_view kRelayUserAgent = "Kinvale/0.6.12";
inline constexpr std::chrono::milliseconds kRelayConnectTimeout{8000};
// A relay that accepts the connection but never answers must not hold a sync pass for ever.
inline constexpr std::chrono::milliseconds kRelayRequestLimit{30000};
inline constexpr std::string_view kUnreachablePrefix = "중계에 닿지 못함: ";

// The client of one round or check: connect 8 s, the program's agent, `total_limit` per
// request. Fails with the HTTP client's own error text.
Result<http::Client> relay_http_client(std::chrono::milliseconds total_limit = kRelayRequestLimit);

// `base_url` and `path` joined by exactly one "/", "X-Tavro-Dev", and "Authorization" only
// when a token is stored.
http::Request relay_request(std::string_view method, const RelaySession& session,
                            std::string_view path);

// "중계에 닿지 못함: " and the client's error text.
CommandError relay_unreachable(std::string_view client_error);

// A header value holding a control character (other than tab) or DEL would split the
// request's head: the request fails as unreachable instead of being sent.
Status check_relay_headers(const http::Request& request);

// Sends `request`; a transport failure, or a header value holding a control character
// (which would split the request's head), becomes the unreachable error.
Result<http::Response> send_relay(http::Client& client, const http::Request& request);

// "중계 <status>: " and the body's string `error`, else the whole body; at most 200 characters.
CommandError relay_http_error(const http::Response& response);

// A 2xx body the caller must read as JSON; a body that is not JSON is the unreachable error.
Result<StrictJson> read_relay_json(const http::Response& response);

struct WireOp {
  std::string kind;
  int64_t seq = 0;
  std::string dev;
  std::string line;
  bool operator==(const WireOp&) const = default;
};

// One op from a parsed value: `seq` a JSON integer within i64, text members strings, unknown
// members ignored; `repeated` (a member given twice) makes it invalid.
std::optional<WireOp> wire_op_from_json(const json& value, bool repeated);

// One op from a whole JSON text; the error is the reader's or names the broken rule.
Result<WireOp> parse_wire_op(std::string_view text);

}  // namespace kvl::relay
