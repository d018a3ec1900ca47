#pragma once
// A device with a fixed id and a sync root of its own, for tests of dataset reads, writes,
// compaction and adoption; plain file helpers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"

namespace kvl::sync::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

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

class DatasetDevice {
 public:
  explicit DatasetDevice(std::string device_id = "pc-test")
      : id_(std::move(device_id)),
        base_(kvl::testing::make_temp_dir("sync-data")),
        root_(kvl::testing::make_temp_dir("sync-root")) {
    write_file(base_.data / "tavro-device.json", R"({"dev":")" + id_ + R"(","host":"test"})" "\n");
    set_now(1'714'555'800'250);  // 2024-05-01T09:30:00.250Z
  }

  SyncContext context() { return base_.context(root_); }
  SyncContext context_at(const fs::path& root) { return base_.context(root); }
  const std::string& id() const { return id_; }
  const fs::path& data() const { return base_.data; }
  const fs::path& root() const { return root_; }
  fs::path log_folder(std::string_view ds = "apps/kvl/library") const { return root_ / ds / "log"; }
  fs::path own_log(std::string_view ds = "apps/kvl/library") const {
    return log_folder(ds) / (id_ + ".jsonl");
  }
  std::int64_t now() const { return base_.now->load(); }
  void set_now(std::int64_t ms) { base_.now->store(ms); }
  // An exception leaving the clock's locked section marks the clock as not to be trusted.
  void poison_clock() {
    try {
      auto guard = base_.env.clock->lock();
      throw std::runtime_error("failed while holding the clock");
    } catch (const std::runtime_error&) {
    }
  }
  ClockState clock_state() {
    auto guard = base_.env.clock->lock();
    return guard->state();
  }

 private:
  std::string id_;
  kvl::testing::TestDevice base_;
  fs::path root_;
};

}  // namespace kvl::sync::testing
