// Installing the gateway: the release manifest and the checked download. The installer is a
// Windows program, so on this system the job ends there, having written and run nothing.
// Reports only through the install job.
#pragma once

#include <chrono>
#include <cstdint>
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

// Limits of one install job; tests shorten them, and trust their https fake's certificate.
struct InstallLimits {
  uint64_t max_download_bytes = 512ull * 1024 * 1024;
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_window{60};
  std::string ca_file;  // empty: the system's certificates
};
InstallLimits install_limits();
void set_install_limits(const InstallLimits& limits);

// The whole job; reports through set_install_job only.
void install_gateway();

// Starts the job on a thread of its own unless one is running; the command's body.
void fla_install();

}  // namespace kvl::freellmapi
