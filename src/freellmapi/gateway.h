// Connecting the local gateway, its status for the settings panel, copying the user's provider
// keys into it, and the installation job's record that the status reports.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl::freellmapi {

// The credential that holds the gateway's unified key.
inline constexpr std::string_view kGatewayKeyAccount = "aiprov:freellmapi";

struct PlatformRow {
  std::string_view provider;  // the application's provider id
  std::string_view platform;  // the gateway's platform id
};

// The rows of the provider map for which a key is stored, in table order.
std::vector<PlatformRow> gateway_key_providers();

// $LOCALAPPDATA/Programs/FreeLLMAPI/FreeLLMAPI.exe; none without LOCALAPPDATA.
std::optional<std::filesystem::path> default_gateway_exe();

// Reads the settings through the desktop session, makes sure of the translation profile and
// saves the unified key. Answers the base.
Result<std::string> auto_connect_gateway(std::string_view base);

// Trailing "/" and "/v1" removed from the trimmed base, repeatedly.
std::string normalise_gateway_base(std::string_view base);

Result<std::string> fla_connect(const std::optional<std::string>& base,
                                const std::optional<std::string>& key);
ordered_json fla_status(std::string_view saved_base);
Result<std::vector<std::string>> fla_import();

struct InstallJob {
  std::string text;
  std::string error;
  bool done = false;
};
std::optional<InstallJob> install_job();
void set_install_job(std::string text, std::string error, bool done);
// Replaces the record with a new running job unless one is running; false when one is.
bool begin_install_job(std::string text);
// Sees every record the job writes, in order (tests; the page only polls).
void set_install_job_observer(std::function<void(const InstallJob&)> observer);

}  // namespace kvl::freellmapi
