// Appending to device logs, and the lock that keeps two processes on one data folder from
// compacting away each other's appends.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace kvl::sync {

inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";
inline constexpr std::string_view kStoreLockFileName = "tavro-store.lock";

// Creates missing folders, opens the file for appending (created when missing, never
// truncated), writes all bytes with interrupted writes repeated and closes it. A symbolic link
// in the file's place is refused. No flush: a killed process loses nothing it wrote, a power
// cut may lose the last block.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// An advisory lock on "tavro-store.lock" in the program's data folder, held across an append
// to the own log, the compaction check and the compaction. The file lies beside the device
// identity, never in the sync root, so other devices see nothing new. Taken before any
// PathLock of a log, never while holding one.
class StoreLock {
 public:
  static Result<StoreLock> acquire(const std::filesystem::path& data_dir);
  ~StoreLock();
  StoreLock(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  StoreLock& operator=(StoreLock&&) = delete;

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kvl::sync
