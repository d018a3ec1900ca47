// The user's known folders (XDG base folders on Linux).
#pragma once

#include <filesystem>
#include <optional>

namespace kvl::platform {

struct KnownFolders {
  std::filesystem::path home;
  std::filesystem::path data;    // roaming application data: $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config;  // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path cache;   // $XDG_CACHE_HOME or ~/.cache
};

// nullopt when the home folder cannot be determined.
std::optional<KnownFolders> known_folders();

}  // namespace kvl::platform
