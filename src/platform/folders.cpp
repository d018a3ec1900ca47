/*
 * Resolves the home folder from HOME, or else from the account's password database entry, and
 * derives the data, config and cache folders from it. Each of those comes from its XDG variable
 * when it holds an absolute path, otherwise from the usual folder under home. Without a home
 * folder there are no folders at all.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kvl::platform {
namespace {

std::optional<std::filesystem::path> home_folder() {
  // A HOME that is unset or relative falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (passwd* pw = getpwuid(getuid());
      pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return std::nullopt;
}

// XDG says a relative value is invalid and must be ignored.
std::filesystem::path xdg_folder(const char* variable, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return fallback;
}

}  // namespace

std::optional<KnownFolders> known_folders() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return KnownFolders{
      .home = *home,
      .data = xdg_folder("XDG_DATA_HOME", *home / ".local" / "share"),
      .config = xdg_folder("XDG_CONFIG_HOME", *home / ".config"),
      .cache = xdg_folder("XDG_CACHE_HOME", *home / ".cache"),
  };
}

}  // namespace kvl::platform
