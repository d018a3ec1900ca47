#include "tavro-sync/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "lib/file_faults.h"

namespace kvl::sync {
namespace fs = std::filesystem;

namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

}  // namespace

Status append_file(const fs::path& path, std::string_view bytes) {
  if (fs::path folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error_text(ec);
  }
  // Another device can leave a link under a log's name in the shared folder: never write
  // through it to a file elsewhere.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return io_error_text(last_os_error());
  Status status = ok_status();
  while (!bytes.empty()) {
    if (auto fault = injected_file_fault(FileStep::Write)) {
      status = io_error_text(fault);
      break;
    }
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = io_error_text(last_os_error());
      break;
    }
    if (n == 0) {
      status = CommandError::other(std::string(kShortWriteText));
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && status.ok() && errno != EINTR) status = io_error_text(last_os_error());
  return status;
}

Result<StoreLock> StoreLock::acquire(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return io_error_text(ec);
  fs::path path = data_dir / kStoreLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return io_error_text(last_os_error());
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
  other.fd_ = -1;
}

}  // namespace kvl::sync
