/*
 * Appends bytes to files reached through an opened folder, and holds the data folder's exclusive
 * lock. append_file first refuses a parent that is a link or a special file. It then opens that
 * parent as its own root, so no components lie below it, creating it when missing. The write
 * itself is left to append_root_file. StoreLock keeps the flock for as long as its descriptor
 * stays open, and its destructor closes it.
 */
#include "tavro-sync/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/atomic_file.h"
#include "lib/text.h"
#include "tavro-sync/root_dir.h"

namespace kvl::sync {
namespace fs = std::filesystem;

namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

std::string path_text(const fs::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace

CommandError not_regular_file_error(const fs::path& path) {
  return CommandError::other(std::string(kNotRegularLogText) + ": " + path_text(path));
}

Status require_real_folder(const fs::path& folder) {
  struct stat info {};
  // Any lstat failure, a missing folder included, passes here; the later open reports it.
  if (::lstat(folder.c_str(), &info) != 0) return ok_status();
  if (S_ISLNK(info.st_mode)) {
    return CommandError::other(std::string(kLinkedFolderText) + ": " + path_text(folder));
  }
  // A plain file in the way fails later with the system's own text.
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    return CommandError::other(std::string(kNotFolderText) + ": " + path_text(folder));
  }
  return ok_status();
}

Status append_file(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto linked = require_real_folder(folder); !linked) return linked;
  // With the parent as both root and folder, the walk has nothing below the root to step through.
  auto opened = open_root_folder(folder, folder, /*create=*/true);
  if (!opened) return opened.error();
  if (!opened->has_value()) return io_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
  return append_root_file(**opened, path.filename().native(), bytes);
}

Result<StoreLock> StoreLock::acquire(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return io_error_text(ec);
  fs::path path = data_dir / kStoreLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return io_error_text(last_os_error());
  // Waits until no other process holds the lock; a signal that interrupts the wait starts it
  // again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks (ENOLCK): go on unlocked rather than refuse every write.
    break;
  }
  return StoreLock(fd);
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

StoreLock::StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) {
  // The moved-from lock holds -1, so its destructor closes nothing and the lock stays with the new
  // owner.
  other.fd_ = -1;
}

}  // namespace kvl::sync
