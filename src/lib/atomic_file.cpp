#include "lib/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/text.h"

namespace kvl {
namespace fs = std::filesystem;
namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Closes on scope exit; close errors of a written file are checked explicitly first.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable. File systems that cannot sync a folder say EINVAL.
std::error_code sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_os_error();
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return last_os_error();
  return {};
}

}  // namespace

std::optional<std::string> file_name_extension(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

fs::path atomic_temp_path(const fs::path& path) {
  std::string name = path.filename().native();
  auto extension = file_name_extension(path);
  std::string temp_name;
  if (!extension) {
    temp_name = name + ".x.tmp";
  } else if (!is_valid_utf8(*extension)) {
    temp_name = name.substr(0, name.size() - extension->size()) + "x.tmp";
  } else {
    temp_name = name + ".tmp";
  }
  return path.parent_path() / temp_name;
}

Status write_text_atomic(const fs::path& path, std::string_view text) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return io_error_text(std::make_error_code(std::errc::is_a_directory));
  }
  fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error_text(ec);
  }

  fs::path temp = atomic_temp_path(path);
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return io_error_text(last_os_error());
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // Best effort: a file the user made private stays private after the replacement.
    (void)::fchmod(file.get(), existing.st_mode & 07777);
  }
  if (!write_all(file.get(), text) || ::fsync(file.get()) != 0) {
    auto ec = last_os_error();
    ::unlink(temp.c_str());
    return io_error_text(ec);
  }
  if (file.release_and_close() != 0) {
    auto ec = last_os_error();
    ::unlink(temp.c_str());
    return io_error_text(ec);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return io_error_text(last_os_error());
  if (auto ec = sync_folder(folder)) return io_error_text(ec);
  return ok_status();
}

Result<std::string> read_text_file(const fs::path& path, std::error_code* os_error) {
  auto fail = [&](std::error_code ec) -> Result<std::string> {
    if (os_error != nullptr) *os_error = ec;
    return io_error_text(ec);
  };
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(last_os_error());
  std::string text;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) {
    if (os_error != nullptr) *os_error = {};
    return CommandError::other(std::string(kInvalidUtf8Text));
  }
  return text;
}

}  // namespace kvl
