#include "lib/data_dir.h"

#include <mutex>

namespace kvl {
namespace {
std::once_flag g_once;
std::filesystem::path g_dir;
bool g_set = false;  // written inside call_once, which orders it before later readers
std::mutex g_read_mutex;
}  // namespace

Result<std::filesystem::path> data_dir() {
  std::lock_guard lock(g_read_mutex);
  if (!g_set) return CommandError::other("data dir not initialised");
  return g_dir;
}

void set_data_dir(const std::filesystem::path& dir) {
  std::call_once(g_once, [&] {
    std::lock_guard lock(g_read_mutex);
    g_dir = dir;
    g_set = true;
  });
}

}  // namespace kvl
