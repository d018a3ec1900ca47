// One running program per data folder: two would share one device id and issue the same
// stamps for different edits.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

namespace kvl::platform {

inline constexpr const char* kInstanceLockFileName = "kinvale-instance.lock";

// A closed program still writes for up to 20 s (the page's close, then the store commands it
// asked): a start meanwhile waits this long for the lock before it is refused.
inline constexpr std::chrono::milliseconds kClosingWaitLimit{30'000};

// Held until released or the process ends; the system lets go of it when the process ends,
// however it ends.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // The program is closing: a start from now on waits for the lock instead of being refused.
  void mark_closing();
  // Lets go now: a worker stuck in a stalled drive keeps an ended process, and with it every
  // descriptor it holds, for as long as the drive stalls.
  void release();
  // What the log should tell about the lock; empty when it was taken as usual.
  const std::string& note() const { return note_; }

 private:
  friend struct InstanceLockAccess;
  InstanceLock(int fd, int folder_fd, std::string note)
      : fd_(fd), folder_fd_(folder_fd), note_(std::move(note)) {}
  int fd_;         // the lock file; -1 when it could not be used
  int folder_fd_;  // the data folder itself, locked too, so a lock file that cannot be used
                   // still keeps a second program out
  std::string note_;
};

// Locks "kinvale-instance.lock" in `data_dir` (created with the folder when missing) and the
// folder itself. Another process holding it gives the text for the user naming the folder,
// unless that process is closing: then the start waits up to `closing_wait` for it, calling
// `waiting` once when the wait begins. A lock file
// that cannot be opened (a link, a folder, no permission) or a file system without locks gives
// the lock with a note rather than no program at all.
std::variant<InstanceLock, std::string> lock_data_folder(
    const std::filesystem::path& data_dir,
    std::chrono::milliseconds closing_wait = kClosingWaitLimit,
    const std::function<void()>& waiting = {});

}  // namespace kvl::platform
