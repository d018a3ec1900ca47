/*
 * Keeps the data folder in one mutex-guarded optional that is set at most once. Readers get a copy
 * of the path, or an error while it is unset.
 */
#include "lib/data_dir.h"

#include <mutex>
#include <optional>

namespace kvl {
namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;
}  // namespace

Result<std::filesystem::path> data_dir() {
  std::lock_guard lock(g_mutex);
  if (!g_dir) return CommandError::other("data dir not initialised");
  return *g_dir;
}

void set_data_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_mutex);
  if (!g_dir) g_dir = dir;
}

}  // namespace kvl
