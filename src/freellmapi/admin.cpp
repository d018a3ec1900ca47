/*
 * Talks to the admin HTTP interface of a gateway running on this computer. find_local_gateway
 * reads the port from the gateway's config file, builds the candidate bases with
 * gateway_candidates and returns the first one whose gateway_ping succeeds. gateway_call is the
 * shared request path: it attaches the bearer token, JSON body, timeout and size cap, and turns
 * non-2xx answers into errors. read_gateway_settings chains a desktop session token with three
 * admin reads. The timing values are process-wide state guarded by one mutex; the probe reads them
 * and set_gateway_timing replaces them.
 */
#include "freellmapi/admin.h"

#include <cstdlib>
#include <mutex>

#include "ai/llm_client.h"
#include "lib/atomic_file.h"
#include "lib/endpoints.h"
#include "lib/text.h"

namespace kvl::freellmapi {
namespace {

// Shared by gateway_timing and set_gateway_timing; readers get a copy, so a later change does not
// alter timing that was already taken.
std::mutex g_timing_mutex;
GatewayTiming g_timing;

constexpr std::chrono::seconds kAdminTimeout{20};
// An admin answer is a short JSON text; a page of megabytes is not one.
constexpr size_t kAdminMaxBody = 4 * 1024 * 1024;
constexpr size_t kConfigMaxBytes = 1024 * 1024;

std::string loopback_base(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// The "error" → "message" of an answer, when it is a string.
std::optional<std::string> error_message(const json& value) {
  // Any other shape, such as a plain string made from a non-JSON body, yields nothing, and the
  // caller falls back to the raw text.
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

}  // namespace

GatewayTiming gateway_timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

void set_gateway_timing(const GatewayTiming& timing) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = timing;
}

std::filesystem::path gateway_config_path() {
  std::filesystem::path folder;
  // APPDATA wins when set; otherwise HOME, then USERPROFILE, is used with "AppData/Roaming"
  // appended, and with neither set the path is relative to the working directory.
  if (const char* appdata = std::getenv("APPDATA")) {
    folder = appdata;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    folder = std::filesystem::path(home ? home : "") / "AppData" / "Roaming";
  }
  return folder / "FreeLLMAPI" / "config.json";
}

std::optional<uint16_t> configured_port(std::string_view config_text) {
  auto parsed = parse_json(config_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto port = parsed->find("port");
  if (port == parsed->end()) return std::nullopt;
  // Numbers wider than 16 bits wrap rather than fail: 70000 gives 70000 & 0xFFFF = 4464. Negative,
  // fractional, non-numeric or missing ports give nothing.
  if (port->is_number_unsigned()) return static_cast<uint16_t>(port->get<uint64_t>() & 0xFFFF);
  if (port->is_number_integer() && port->get<int64_t>() >= 0) {
    return static_cast<uint16_t>(port->get<int64_t>() & 0xFFFF);
  }
  return std::nullopt;
}

std::vector<std::string> gateway_candidates(std::optional<uint16_t> configured) {
  std::vector<std::string> bases;
  auto add = [&bases](std::string base) {
    for (const auto& b : bases) {
      if (b == base) return;
    }
    bases.push_back(std::move(base));
  };
  if (configured) add(loopback_base(*configured));
  // Tests put one address of their own in place of the two fixed ports.
  std::string fixed = endpoint_base("freellmapi", "");
  // An empty endpoint_base result means there is no override, so both fixed ports are tried.
  if (!fixed.empty()) {
    add(fixed);
  } else {
    add(loopback_base(31415));
    add(loopback_base(3001));
  }
  return bases;
}

std::optional<std::string> find_local_gateway() {
  std::optional<uint16_t> port;
  TextReadOptions options;
  options.max_bytes = kConfigMaxBytes;
  // When the config cannot be read, the port stays unset and only the fixed candidates are tried.
  if (auto text = read_text_file(gateway_config_path(), nullptr, options)) {
    port = configured_port(text.value());
  }
  for (const auto& base : gateway_candidates(port)) {
    // Candidates are probed in order, each waiting up to the probe timeout, so the worst case
    // costs one timeout per candidate.
    if (gateway_ping(base)) return base;
  }
  return std::nullopt;
}

bool gateway_ping(std::string_view base) {
  auto client = ai::llm_http_client();
  if (!client) return false;
  auto request = http::Request::get(std::string(base) + "/api/ping");
  // The timeout comes from the shared timing so it can be shortened; the reply body is capped at
  // 64 KiB.
  request.timeout = gateway_timing().probe_timeout;
  request.max_body_bytes = 64 * 1024;
  auto reply = client->send(request);
  // A transport failure, a non-JSON body or any other status value counts as down; the HTTP status
  // code itself is not checked.
  if (!reply) return false;
  auto parsed = parse_json(reply->body);
  if (!parsed || !parsed->is_object()) return false;
  auto status = parsed->find("status");
  return status != parsed->end() && status->is_string() && status->get<std::string>() == "ok";
}

Result<json> gateway_call(std::string_view base, std::string_view token, std::string_view method,
                          std::string_view path, const json* body) {
  auto client = ai::llm_http_client();
  if (!client) return client.error();
  http::Request request;
  request.method = std::string(method);
  request.url = std::string(base) + std::string(path);
  request.timeout = kAdminTimeout;
  request.max_body_bytes = kAdminMaxBody;
  // An empty token sends no Authorization header, which is how the session-token request itself is
  // made.
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = dump_json(*body);
  }
  auto reply = client->send(request);
  if (!reply) return reply.error();
  std::string text = utf8_lossy(reply->body);
  auto parsed = parse_json(text);
  // A body that is not JSON is kept as a JSON string, so a 2xx answer always yields a value.
  json value = parsed ? std::move(*parsed) : json(text);
  if (reply->status >= 200 && reply->status <= 299) return value;
  std::string message;
  if (auto m = error_message(value)) {
    message = std::move(*m);
  } else {
    // Without an error.message, the error carries the body cut by utf8_prefix to 160.
    message = std::string(utf8_prefix(text, 160));
  }
  return CommandError::other("freellmapi HTTP " + std::to_string(reply->status) + " " + message);
}

std::string gateway_session_token(std::string_view base) {
  auto answer = gateway_call(base, "", "POST", "/api/auth/desktop-session");
  // Any failure, non-object answer or missing string token becomes "", which callers treat as
  // having no desktop session.
  if (!answer || !answer->is_object()) return "";
  auto token = answer->find("token");
  if (token == answer->end() || !token->is_string()) return "";
  return token->get<std::string>();
}

std::vector<std::string> key_platforms(const json& keys, bool enabled_only) {
  std::vector<std::string> platforms;
  if (!keys.is_array()) return platforms;
  for (const auto& entry : keys) {
    if (!entry.is_object()) continue;
    if (enabled_only) {
      auto enabled = entry.find("enabled");
      // Only an explicit boolean false excludes an entry; a missing or non-boolean "enabled"
      // counts as enabled.
      if (enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>()) continue;
    }
    auto platform = entry.find("platform");
    if (platform == entry.end() || !platform->is_string()) continue;
    std::string name = platform->get<std::string>();
    bool listed = false;
    // Duplicates are found by linear search, so names stay in order of first appearance.
    for (const auto& p : platforms) listed = listed || p == name;
    if (!listed) platforms.push_back(std::move(name));
  }
  return platforms;
}

Result<GatewaySettings> read_gateway_settings(std::string_view base) {
  GatewaySettings settings;
  settings.token = gateway_session_token(base);
  // Having no token is not an error: settings come back with local and profile false and with no
  // key or platforms.
  if (settings.token.empty()) return settings;

  auto key = gateway_call(base, settings.token, "GET", "/api/settings/api-key");
  // Once a token has been granted, any failing admin call aborts the whole read with that call's
  // error.
  if (!key) return key.error();
  if (key->is_object()) {
    auto api_key = key->find("apiKey");
    if (api_key != key->end() && api_key->is_string())
      settings.api_key = api_key->get<std::string>();
  }

  auto keys = gateway_call(base, settings.token, "GET", "/api/keys");
  if (!keys) return keys.error();
  settings.platforms = key_platforms(*keys, true);

  auto profiles = gateway_call(base, settings.token, "GET", "/api/profiles");
  if (!profiles) return profiles.error();
  if (profiles->is_array()) {
    for (const auto& p : *profiles) {
      if (!p.is_object()) continue;
      auto name = p.find("name");
      // profile is set when any profile is named kProfileName.
      if (name != p.end() && name->is_string() && name->get<std::string>() == kProfileName) {
        settings.profile = true;
        break;
      }
    }
  }
  // local is set only after all three reads have succeeded.
  settings.local = true;
  return settings;
}

}  // namespace kvl::freellmapi
