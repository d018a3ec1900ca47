// Installing the gateway: the release manifest, the checked download, the silent installer,
// and waiting for the installed gateway to answer. Reports only through the install job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kvl::freellmapi {

struct ReleaseFile {
  std::string url;
  std::string sha512;  // standard base64, as the manifest writes it
  uint64_t size = 0;
  bool operator==(const ReleaseFile&) const = default;
};

// The "- url:" entries of "latest.yml" with their indented "sha512:" and "size:" lines.
std::vector<ReleaseFile> parse_release_manifest(std::string_view text);

// The first entry with a hash whose url names a setup program (".exe" with "Setup") and is a
// plain file name, since it becomes a path.
std::optional<ReleaseFile> pick_installer(const std::vector<ReleaseFile>& files);

// Limits of one install job; tests shorten them.
struct InstallLimits {
  uint64_t max_download_bytes = 512ull * 1024 * 1024;
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_window{60};
  std::chrono::milliseconds installer_limit{10 * 60 * 1000};
};
InstallLimits install_limits();
void set_install_limits(const InstallLimits& limits);

// "freellmapi-<pid>" in the user's private runtime folder (else the temporary folder).
std::filesystem::path download_folder();

// Runs the installer silently, then starts the installed program without waiting for it.
Status run_installer(const std::filesystem::path& installer,
                     const std::optional<std::filesystem::path>& installed);

// The whole job; reports through set_install_job only.
void install_gateway();

// Starts the job on a thread of its own unless one is running; the command's body.
void fla_install();

}  // namespace kvl::freellmapi
