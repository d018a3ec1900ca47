// A process-wide lock per file path: a device log that one task appends to while another
// replaces it whole (a downloaded or merged copy renamed over it) never loses the append.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace kvl {

class PathLock {
 public:
  // Blocks until no other holder in this process locks the same path. Paths are compared
  // after lexical normalisation, so "a/./b" and "a/b" share one lock.
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::string key_;
};

}  // namespace kvl
