/*
 * Implements the gateway commands on top of the admin client. fla_connect either saves a given
 * base and key, or finds a local gateway (starting it if needed) and connects to it automatically.
 * fla_status reports reachability, settings and importable keys, and fla_import copies provider
 * keys from the secret store into the local gateway. Keys live in the secret store under "aiprov:"
 * plus the provider name, and kPlatformMap pairs those providers with gateway platform names. The
 * install job is process-wide state behind g_job_mutex, with an optional observer that is told of
 * each change.
 */
#include "freellmapi/gateway.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ai/llm_client.h"
#include "freellmapi/admin.h"
#include "freellmapi/profile.h"
#include "lib/secret_store.h"
#include "lib/unicode_trim.h"
#include "platform/process.h"

namespace kvl::freellmapi {
namespace {

// Each row pairs a provider name used for the stored secret with the gateway's platform name; only
// these six providers are ever offered or copied.
constexpr std::array<PlatformRow, 6> kPlatformMap{{
    {"googleai", "google"},
    {"nvidia", "nvidia"},
    {"openrouter", "openrouter"},
    {"groq", "groq"},
    {"cerebras", "cerebras"},
    {"mistral", "mistral"},
}};

constexpr std::string_view kNoGatewayText = "켜진 공유기를 찾지 못했습니다";

std::mutex g_job_mutex;
std::optional<InstallJob> g_job;
std::function<void(const InstallJob&)> g_job_observer;

std::optional<std::string> stored_key(std::string_view provider) {
  auto secret = read_secret("aiprov:" + std::string(provider));
  // A failed read and an absent secret both count as having no key.
  if (!secret || !secret.value()) return std::nullopt;
  return *secret.value();
}

bool listed(const std::vector<std::string>& list, std::string_view item) {
  for (const auto& entry : list) {
    if (entry == item) return true;
  }
  return false;
}

bool installed() {
  auto exe = default_gateway_exe();
  std::error_code ec;
  // Any status error counts as not installed, as does an unset LOCALAPPDATA.
  return exe && std::filesystem::status(*exe, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace

std::vector<PlatformRow> gateway_key_providers() {
  std::vector<PlatformRow> rows;
  for (const auto& row : kPlatformMap) {
    // Rows keep kPlatformMap order.
    if (stored_key(row.provider)) rows.push_back(row);
  }
  return rows;
}

std::optional<std::filesystem::path> default_gateway_exe() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr) return std::nullopt;
  return std::filesystem::path(local) / "Programs" / "FreeLLMAPI" / "FreeLLMAPI.exe";
}

Result<std::string> auto_connect_gateway(std::string_view base) {
  auto settings = read_gateway_settings(base);
  if (!settings) return settings.error();
  // Auto-connecting needs a desktop session and a non-empty unified key. The profile is ensured
  // before the key is saved, so a profile failure leaves the stored key unchanged.
  if (!settings->local || settings->api_key.empty()) {
    return CommandError::other(
        "이 컴퓨터의 데스크톱 앱이 아니라 자동 연결을 못 합니다 — 「다른 기기의 것 쓰기」로 "
        "주소와 통합 키를 넣어 주세요");
  }
  if (auto profile = ensure_translate_profile(base, settings->token); !profile) {
    return profile.error();
  }
  if (auto saved = save_secret(kGatewayKeyAccount, settings->api_key); !saved) {
    return saved.error();
  }
  return std::string(base);
}

std::string normalise_gateway_base(std::string_view base) {
  std::string_view text = trim_unicode_space(base);
  while (true) {
    if (text.ends_with("/")) {
      text.remove_suffix(1);
    } else if (text.ends_with("/v1")) {
      text.remove_suffix(3);
    } else {
      break;
    }
  }
  return std::string(text);
}

Result<std::string> fla_connect(const std::optional<std::string>& base,
                                const std::optional<std::string>& key) {
  // A non-blank base selects a manual connection: it must answer the ping, a non-blank key must be
  // given, and only the key is saved, while the normalised base is returned to the caller.
  if (base && !trim_unicode_space(*base).empty()) {
    std::string normalised = normalise_gateway_base(*base);
    if (!gateway_ping(normalised)) {
      return CommandError::other(normalised + " 에서 응답이 없습니다(주소·포트 확인)");
    }
    std::string_view trimmed = key ? trim_unicode_space(*key) : std::string_view();
    if (trimmed.empty()) return CommandError::other("통합 키(freellmapi-…)를 넣어 주세요");
    if (auto saved = save_secret(kGatewayKeyAccount, trimmed); !saved) return saved.error();
    return normalised;
  }

  // Otherwise this connects to a local gateway that is already running, or starts the installed
  // program detached and polls for it.
  if (auto found = find_local_gateway()) return auto_connect_gateway(*found);
  auto exe = default_gateway_exe();
  if (!exe || !installed()) return CommandError::other(std::string(kNoGatewayText));
  if (!platform::start_detached(*exe)) return CommandError::other(std::string(kNoGatewayText));
  GatewayTiming timing = gateway_timing();
  // With default timing this is 40 attempts with 1.5 s pauses, about a minute of waiting plus each
  // round's probe timeouts.
  for (int attempt = 0; attempt < timing.connect_attempts; ++attempt) {
    if (auto found = find_local_gateway()) return auto_connect_gateway(*found);
    std::this_thread::sleep_for(timing.pause);
  }
  return CommandError::other(std::string(kNoGatewayText));
}

ordered_json fla_status(std::string_view saved_base) {
  bool remote = !saved_base.empty() && saved_base.find("127.0.0.1") == std::string_view::npos &&
                saved_base.find("localhost") == std::string_view::npos;
  ordered_json base = nullptr;
  bool up = false;
  GatewaySettings settings;
  if (remote) {
    base = std::string(saved_base);
    up = gateway_ping(saved_base);
  } else if (auto found = find_local_gateway()) {
    base = *found;
    up = true;
    if (auto read = read_gateway_settings(*found)) settings = std::move(read.value());
  }

  // A provider is importable when a key is stored for it and its platform has no enabled key in
  // the gateway; with a remote or absent gateway, every stored provider is listed.
  ordered_json importable = ordered_json::array();
  for (const auto& row : gateway_key_providers()) {
    if (!listed(settings.platforms, row.platform)) importable.push_back(row.provider);
  }
  ordered_json job = nullptr;
  if (auto j = install_job()) job = {{"done", j->done}, {"error", j->error}, {"text", j->text}};
  auto route = ai::last_route();

  ordered_json status;
  status["base"] = base;
  status["importable"] = importable;
  status["installed"] = installed();
  status["job"] = job;
  status["lastRouted"] = route ? ordered_json(*route) : ordered_json(nullptr);
  status["local"] = settings.local;
  status["platforms"] = settings.platforms;
  status["profile"] = settings.profile;
  status["remote"] = remote;
  status["up"] = up;
  return status;
}

Result<std::vector<std::string>> fla_import() {
  auto base = find_local_gateway();
  if (!base) return CommandError::other("이 컴퓨터에서 켜진 공유기가 없습니다");
  std::string token = gateway_session_token(*base);
  if (token.empty()) return CommandError::other("데스크톱 앱이 아니라 키를 옮길 수 없습니다");
  auto keys = gateway_call(*base, token, "GET", "/api/keys");
  if (!keys) return keys.error();
  // Here disabled keys count as present too, so a platform that holds a disabled key is not given
  // a second one.
  auto present = key_platforms(*keys, false);

  std::vector<std::string> copied;
  for (const auto& row : gateway_key_providers()) {
    if (listed(present, row.platform)) continue;
    auto secret = stored_key(row.provider);
    if (!secret) continue;
    json body = {{"key", *secret}, {"label", "Kinvale 에서"}, {"platform", row.platform}};
    // A failed post is skipped and the next platform is tried; afterwards the profile is ensured
    // and its result ignored.
    if (gateway_call(*base, token, "POST", "/api/keys", &body)) {
      copied.emplace_back(row.platform);
    }
  }
  (void)ensure_translate_profile(*base, token);
  return copied;
}

std::optional<InstallJob> install_job() {
  std::lock_guard lock(g_job_mutex);
  return g_job;
}

void set_install_job(std::string text, std::string error, bool done) {
  std::lock_guard lock(g_job_mutex);
  g_job = InstallJob{std::move(text), std::move(error), done};
  // The observer runs while the mutex is held, so it must not call install_job or the other job
  // functions, which lock the same non-recursive mutex.
  if (g_job_observer) g_job_observer(*g_job);
}

void set_install_job_observer(std::function<void(const InstallJob&)> observer) {
  std::lock_guard lock(g_job_mutex);
  g_job_observer = std::move(observer);
}

bool begin_install_job(std::string text) {
  std::lock_guard lock(g_job_mutex);
  // Refuses to start while a job is unfinished; otherwise it replaces any finished job and
  // notifies the observer.
  if (g_job && !g_job->done) return false;
  g_job = InstallJob{std::move(text), "", false};
  if (g_job_observer) g_job_observer(*g_job);
  return true;
}

}  // namespace kvl::freellmapi
