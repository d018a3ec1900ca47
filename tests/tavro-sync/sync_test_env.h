/*
 * Provides helpers for sync-store tests: whole-file write and read without error reporting, a
 * root-user check, and a device class. The device's hooks read its own members, and its data
 * folder holds a device file naming its id.
 */
#pragma once
// A device of the sync store for tests: its own data folder, a fixed device id, a wall clock
// the test sets, and a sync root.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "store/test_data_dir.h"
#include "tavro-sync/context.h"
#include "tavro-sync/hlc.h"

namespace kvl::sync::testing {

namespace fs = std::filesystem;

// Creates missing parent folders and truncates, so the file holds exactly text; failures are not
// reported.
inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns the bytes as stored; a missing file gives an empty string.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Root gets no permission checks, so tests of unreadable files skip there.
inline bool running_as_root() {
  return ::geteuid() == 0;
}

// The hooks in env_ capture this and context() hands out &env_, so a device must outlive its
// contexts; that is why copying is deleted.
class TestDevice {
 public:
  // An empty root gets a fresh temporary folder; any other root is used as given.
  explicit TestDevice(std::string device_id = "pc-test", fs::path root = {})
      : id_(std::move(device_id)),
        data_(kvl::testing::make_temp_dir("sync-data")),
        root_(root.empty() ? kvl::testing::make_temp_dir("sync-root") : std::move(root)) {
    // Writes the device file in the data folder with this id and a fixed host.
    write_file(data_ / "tavro-device.json", R"({"dev":")" + id_ + R"(","host":"test"})" "\n");
    env_.data_dir = [this]() -> Result<fs::path> { return data_; };
    env_.profile_dir = []() -> std::optional<fs::path> { return std::nullopt; };
    // Reads now_ms on every call, so tests move time by assigning the public field.
    env_.now_ms = [this] { return now_ms; };
    env_.host_name = [] { return std::string("test"); };
    env_.clock = std::make_shared<SyncClock>();
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  SyncContext context() const { return SyncContext{data_, std::nullopt, root_, &env_}; }
  const std::string& id() const { return id_; }
  const fs::path& data() const { return data_; }
  const fs::path& root() const { return root_; }
  fs::path log_folder(std::string_view ds = "apps/kvl/library") const { return root_ / ds / "log"; }
  fs::path own_log(std::string_view ds = "apps/kvl/library") const {
    // The log file named after this device's id inside the dataset's log folder.
    return log_folder(ds) / (id_ + ".jsonl");
  }
  // Copies the clock state while holding the clock's lock, so the copy does not race a store call
  // on the same device.
  ClockState clock_state() {
    auto guard = env_.clock->lock();
    return guard->state();
  }

  std::int64_t now_ms = 1'714'555'800'250;  // 2024-05-01T09:30:00.250Z

 private:
  std::string id_;
  fs::path data_;
  fs::path root_;
  DeviceEnv env_;
};

}  // namespace kvl::sync::testing
