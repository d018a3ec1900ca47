/*
 * Checks a relay session with two requests over one client. The health page's JSON supplies the
 * server's version, then a one-op pull of the session's dataset from the start must answer a 2xx
 * status.
 */
#include "relay/check.h"

namespace kvl::relay {

Result<std::string> relay_check_body(const RelaySession& session,
                                     std::chrono::milliseconds request_limit) {
  auto client = relay_http_client(request_limit);
  if (!client) return client.error();
  // Any status: a health page that answers JSON counts, whatever its code.
  auto health = send_relay(*client, relay_request("GET", session, "/v1/health"));
  if (!health) return health.error();
  auto body = read_relay_json(*health);
  if (!body) return body.error();
  // Stays "?" when the health answer has no "ver" member or it is not a string.
  std::string version = "?";
  if (const json* ver = json_member(*body->value, "ver"); ver && ver->is_string()) {
    version = ver->get<std::string>();
  }
  auto pull = send_relay(*client, relay_request("GET", session,
                                                "/v1/pull?since=0&limit=1&ds=" + session.dotted_ds));
  if (!pull) return pull.error();
  // Unlike the health answer, the pull's status counts: anything outside 200 to 299 becomes the
  // relay's HTTP error.
  if (pull->status < 200 || pull->status > 299) return relay_http_error(*pull);
  return version;
}

}  // namespace kvl::relay
