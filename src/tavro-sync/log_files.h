// Appending to device logs, and the lock that keeps two processes on one data folder from
// compacting away each other's appends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/atomic_file.h"
#include "lib/result.h"

namespace kvl::sync {

inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";
inline constexpr std::string_view kStoreLockFileName = "tavro-store.lock";

inline constexpr std::string_view kNotRegularLogText = "not a regular file";
inline constexpr std::string_view kLinkedFolderText = "folder is a symbolic link";
inline constexpr std::string_view kNotFolderText = "not a folder";

// A file of a sync root that is a FIFO, a socket, a device or a symbolic link: "not a regular
// file: <path>". Such a file may be planted by any device sharing the root.
CommandError not_regular_file_error(const std::filesystem::path& path);

// Fails with "folder is a symbolic link: <path>" when `folder` itself is a link (judged
// without following it): writes through it would land outside the sync root; with "not a
// folder: <path>" when a FIFO, a socket or a device stands in its place. A missing folder
// passes.
Status require_real_folder(const std::filesystem::path& folder);

// Creates missing folders, opens the file for appending (created when missing, never
// truncated), writes all bytes with interrupted writes repeated and closes it. Anything but a
// regular file in the file's place (a link, a FIFO, a socket, a device) and a linked parent
// folder are refused without waiting, the error naming the file. No flush: a killed process
// loses nothing it wrote, a power cut may lose the last block. The folders above the parent
// are trusted: below a sync root, append_root_file reaches the file from the root.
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
