#include "tavro-sync/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/atomic_file.h"
#include "lib/file_faults.h"
#include "lib/text.h"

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

Result<std::optional<std::string_view>> read_root_file(const fs::path& path, ReadBuffer& buffer) {
  std::error_code ec;
  auto text = read_text_file(path, buffer, &ec, {.follow_links = false, .lossy_utf8 = true});
  if (text) return std::optional<std::string_view>(*text);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string_view>();
  // ELOOP: a link; ENXIO: a socket.
  if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::no_such_device_or_address ||
      (!ec && text.error().message == kNotRegularFileText)) {
    return not_regular_file_error(path);
  }
  return text.error();
}

Result<std::optional<std::string>> read_root_file(const fs::path& path) {
  ReadBuffer buffer;
  auto text = read_root_file(path, buffer);
  if (!text) return text.error();
  if (!text->has_value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

Status append_file(const fs::path& path, std::string_view bytes) {
  if (fs::path folder = path.parent_path(); !folder.empty()) {
    if (auto linked = require_real_folder(folder); !linked) return linked;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error_text(ec);
  }
  // Another device can leave a link, a FIFO or a socket under a log's name in the shared
  // folder: never write through a link to a file elsewhere, never wait for a FIFO's reader.
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    // ELOOP: a link; ENXIO: a FIFO without a reader, or a socket.
    if (errno == ELOOP || errno == ENXIO) return not_regular_file_error(path);
    return io_error_text(last_os_error());
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    auto ec = last_os_error();
    ::close(fd);
    return io_error_text(ec);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_regular_file_error(path);
  }
  // Blocking again for the writes: a full pipe is no longer possible on a regular file.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

int sweep_own_temp_files(const fs::path& log_folder, std::string_view log_name) {
  return sweep_stale_temp_files(log_folder, log_name);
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
