// One running program per data folder: two would share one device id and issue the same
// stamps for different edits.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace kvl::platform {

inline constexpr const char* kInstanceLockFileName = "kinvale-instance.lock";

// Held for the life of the process; the system lets go of it when the process ends, however
// it ends.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  friend struct InstanceLockAccess;
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Locks "kinvale-instance.lock" in `data_dir` (created with the folder when missing). Another
// process holding it gives the text for the user naming the folder; a file system without
// locks gives the lock unheld rather than no program at all.
std::variant<InstanceLock, std::string> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace kvl::platform
