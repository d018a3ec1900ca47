// Devices for tests: each with its own data folder, clock, wall clock and host name.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "tavro-sync/context.h"
#include "tavro-sync/hlc.h"

namespace kvl::testing {

// Owns the data folder and the environment hooks given to a SyncContext. Most hooks capture this
// and context() hands out &env, so the device must outlive its contexts and cannot be copied.
struct TestDevice {
  std::filesystem::path data;
  std::optional<std::filesystem::path> profile;
  std::string host = "test-host";
  // Shared so the now_ms hook holds its own handle instead of this; tests move time by storing
  // into the counter.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(0);
  sync::DeviceEnv env;

  explicit TestDevice(std::filesystem::path data_dir) : data(std::move(data_dir)) {
    env.data_dir = [this]() -> Result<std::filesystem::path> { return data; };
    env.profile_dir = [this] { return profile; };
    env.now_ms = [clock = now] { return clock->load(); };
    env.host_name = [this] { return host; };
    env.clock = std::make_shared<sync::SyncClock>();
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  sync::SyncContext context(const std::filesystem::path& root) {
    return sync::SyncContext{data, profile, root, &env};
  }
};

}  // namespace kvl::testing
