// The native client of the local gateway's admin interface: finding a gateway on this
// computer, its health probe, the desktop session token, the one admin call every other
// gateway operation goes through, and reading the gateway's settings.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl::freellmapi {

// Pauses and attempt counts of the waits for a gateway to answer; tests shorten them.
struct GatewayTiming {
  std::chrono::milliseconds probe_timeout{1500};
  std::chrono::milliseconds pause{1500};
  int connect_attempts = 40;  // fla_connect waiting for the program it started
  int install_probes = 60;    // the install job waiting for the installed gateway
};
GatewayTiming gateway_timing();
void set_gateway_timing(const GatewayTiming& timing);

// The gateway's "config.json": under $APPDATA, else $HOME (or $USERPROFILE) + "AppData/Roaming".
std::filesystem::path gateway_config_path();

// The configured port of a config text: a non-negative integer "port", low 16 bits.
std::optional<uint16_t> configured_port(std::string_view config_text);

// The bases tried, in order, each once: the configured port, then the fixed ports (or the
// one address that replaces them in tests).
std::vector<std::string> gateway_candidates(std::optional<uint16_t> configured);

// The base of the first candidate that answers its health probe.
std::optional<std::string> find_local_gateway();

// GET /api/ping within the probe timeout; true only for an object with "status": "ok".
bool gateway_ping(std::string_view base);

// A JSON answer of the admin interface, or "network: …" / "freellmapi HTTP <n> <message>".
Result<json> gateway_call(std::string_view base, std::string_view token, std::string_view method,
                          std::string_view path, const json* body = nullptr);

// "" when the gateway granted no desktop session (it is not the desktop application here).
std::string gateway_session_token(std::string_view base);

struct GatewaySettings {
  std::string token;
  std::string api_key;
  std::vector<std::string> platforms;  // holding an enabled key, each once
  bool local = false;
  bool profile = false;
};

inline constexpr std::string_view kProfileName = "tavro-translate";

Result<GatewaySettings> read_gateway_settings(std::string_view base);

// The platforms of a "/api/keys" answer in order of first appearance; with `enabled_only`,
// entries whose "enabled" is the boolean false are left out.
std::vector<std::string> key_platforms(const json& keys, bool enabled_only);

}  // namespace kvl::freellmapi
