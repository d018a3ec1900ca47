/*
 * Builds and sends requests to the relay and turns its failures and answers into results.
 * relay_request addresses a request and adds its headers from the session. send_relay refuses a
 * request whose header values could split its head before the HTTP client sees it. A transport,
 * header or non-JSON failure becomes the same unreachable error. Bodies go through the strict
 * reader, so callers can see repeated members.
 */
#include "relay/wire.h"

#include "lib/text.h"
#include "lib/unicode_text.h"

namespace kvl::relay {
namespace {

bool holds_control_character(std::string_view value) {
  // Bytes 0x80 and above pass, so UTF-8 in a header value stays allowed.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

std::string_view without_network_label(std::string_view text) {
  constexpr std::string_view kLabel = "network: ";
  // Only one leading label is dropped, so it does not follow the unreachable prefix twice.
  if (text.starts_with(kLabel)) text.remove_prefix(kLabel.size());
  return text;
}

const json* string_member(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m && m->is_string() ? m : nullptr;
}

}  // namespace

Result<http::Client> relay_http_client(std::chrono::milliseconds total_limit) {
  http::ClientOptions options;
  options.user_agent = std::string(kRelayUserAgent);
  options.connect_timeout = kRelayConnectTimeout;
  options.total_timeout = total_limit;
  return http::Client::create(std::move(options));
}

http::Request relay_request(std::string_view method, const RelaySession& session,
                            std::string_view path) {
  std::string_view base = session.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  http::Request request;
  request.method = std::string(method);
  request.url = std::string(base) + "/" + std::string(path);
  request.headers.push_back({"X-Tavro-Dev", session.device_id});
  if (!session.relay_token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + session.relay_token});
  }
  return request;
}

CommandError relay_unreachable(std::string_view client_error) {
  return CommandError::other(std::string(kUnreachablePrefix) +
                             std::string(without_network_label(client_error)));
}

Status check_relay_headers(const http::Request& request) {
  for (const auto& header : request.headers) {
    if (holds_control_character(header.value)) {
      return relay_unreachable("header " + header.name + " holds a control character");
    }
  }
  return ok_status();
}

Result<http::Response> send_relay(http::Client& client, const http::Request& request) {
  // A refused request never reaches the network.
  if (Status checked = check_relay_headers(request); !checked) return checked.error();
  auto response = client.send(request);
  if (!response) return relay_unreachable(response.error().message);
  return response;
}

CommandError relay_http_error(const http::Response& response) {
  std::string body = utf8_lossy(response.body);
  // A body that is not JSON, or lacks a string error member, is shown whole until the
  // 200-character cut.
  std::string message = body;
  StrictJson parsed = read_strict_json(body);
  if (parsed.value) {
    if (const json* error = string_member(*parsed.value, "error")) {
      message = error->get<std::string>();
    }
  }
  return CommandError::other("중계 " + std::to_string(response.status) + ": " +
                             std::string(first_scalars(message, 200)));
}

Result<StrictJson> read_relay_json(const http::Response& response) {
  StrictJson parsed = read_strict_json(response.body);
  // Only a parse failure is refused; repeated members pass through for the caller's repeats_at
  // check.
  if (!parsed.value) return relay_unreachable(parsed.problem);
  return parsed;
}

std::optional<WireOp> wire_op_from_json(const json& value, bool repeated) {
  if (repeated || !value.is_object()) return std::nullopt;
  WireOp op;
  const json* seq = json_member(value, "seq");
  if (!seq) return std::nullopt;
  auto number = json_int64(*seq);
  if (!number) return std::nullopt;
  op.seq = *number;
  // A missing member leaves its field empty; a present member that is not a string invalidates the
  // whole op.
  for (auto [key, target] : {std::pair{"kind", &op.kind}, std::pair{"dev", &op.dev},
                             std::pair{"line", &op.line}}) {
    const json* member = json_member(value, key);
    if (!member) continue;
    if (!member->is_string()) return std::nullopt;
    *target = member->get<std::string>();
  }
  return op;
}

Result<WireOp> parse_wire_op(std::string_view text) {
  StrictJson parsed = read_strict_json(text);
  if (!parsed.value) return CommandError::other(parsed.problem);
  // Only a repeat in the top-level object, pointer "", is checked here.
  if (auto op = wire_op_from_json(*parsed.value, parsed.repeats_at(""))) return *op;
  return CommandError::other(
      "not a relay op: an object with an integer seq, text members and no repeated member");
}

}  // namespace kvl::relay
