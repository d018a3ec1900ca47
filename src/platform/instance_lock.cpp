/*
 * Keeps a second program off one data folder by taking non-blocking exclusive flock locks on a
 * lock file inside it and on the folder's own descriptor. lock_data_folder opens both and retries
 * while the holder has written the closing mark into the file. It then hands both descriptors to
 * an InstanceLock through InstanceLockAccess, the friend that reaches its private constructor. The
 * held lock writes the mark on mark_closing and closes both descriptors on release or destruction,
 * which drops both locks.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "lib/text.h"

namespace kvl::platform {
namespace {

constexpr std::string_view kClosingMark = "closing";

enum class Take { Taken, Busy, Unlockable };

// Retries when a signal interrupts the call. EWOULDBLOCK means another open file description holds
// the lock, and any other error means the file system gives no lock here.
Take try_lock(int fd) {
  if (fd < 0) return Take::Unlockable;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Take::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Take::Busy : Take::Unlockable;  // ENOLCK and the like
  }
}

// Whether the holder said it is closing. Without a usable lock file nothing is said, and the
// holder counts as running: a second start is told at once rather than after the whole wait.
bool holder_is_closing(int fd) {
  if (fd < 0) return false;
  char mark[16] = {};
  // Reads at most 16 bytes from the start, so the text matches only when the file holds exactly
  // the mark and nothing after it.
  ssize_t n = ::pread(fd, mark, sizeof mark, 0);
  return n >= 0 && std::string_view(mark, static_cast<size_t>(n)) == kClosingMark;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct InstanceLockAccess {
  static InstanceLock make(int fd, int folder_fd, std::string note) {
    return InstanceLock(fd, folder_fd, std::move(note));
  }
};

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), folder_fd_(other.folder_fd_), note_(std::move(other.note_)) {
  other.fd_ = -1;
  other.folder_fd_ = -1;
}

InstanceLock::~InstanceLock() {
  release();
}

void InstanceLock::mark_closing() {
  if (fd_ < 0) return;
  (void)!::ftruncate(fd_, 0);
  (void)!::pwrite(fd_, kClosingMark.data(), kClosingMark.size(), 0);
}

void InstanceLock::release() {
  close_fd(fd_);
  close_fd(folder_fd_);
}

std::variant<InstanceLock, std::string> lock_data_folder(const std::filesystem::path& data_dir,
                                                         std::chrono::milliseconds closing_wait,
                                                         const std::function<void()>& waiting) {
  const std::string folder = utf8_lossy(data_dir.native());
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::filesystem::path path = data_dir / kInstanceLockFileName;
  std::string note;
  int folder_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Never through a link, never blocking on a FIFO; what is not a plain file is not used.
  int fd = folder_fd < 0 ? -1
                         : ::openat(folder_fd, kInstanceLockFileName,
                                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    note = "cannot use " + utf8_lossy(path.native()) + ": " +
           std::strerror(folder_fd < 0 ? ENOENT : errno);
  } else if (struct stat info {}; ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    note = "cannot use " + utf8_lossy(path.native()) + ": not a regular file";
    close_fd(fd);
  }

  const auto deadline = std::chrono::steady_clock::now() + closing_wait;
  for (bool told = false;; told = true) {
    Take file = try_lock(fd);
    // The folder is tried only when the file is not held elsewhere, so a busy lock file alone is
    // enough to refuse or wait.
    Take whole = file == Take::Busy ? Take::Busy : try_lock(folder_fd);
    if (file != Take::Busy && whole != Take::Busy) {
      if (file == Take::Unlockable && whole == Take::Unlockable) {
        note += std::string(note.empty() ? "" : "; ") + "running without a lock on " + folder;
      } else if (file == Take::Unlockable && !note.empty()) {
        note += "; the data folder itself is locked instead";
      }
      if (fd >= 0) (void)!::ftruncate(fd, 0);  // a closing mark of the program before
      return InstanceLockAccess::make(fd, folder_fd, std::move(note));
    }
    // Only the folder was busy. The file lock just taken is let go so that nothing stays held
    // while this start waits or is refused.
    if (file == Take::Taken) ::flock(fd, LOCK_UN);
    // A holder that never marked closing is refused at once. One that did is polled every 100 ms
    // until the deadline set before the loop.
    if (!holder_is_closing(fd) || std::chrono::steady_clock::now() >= deadline) {
      close_fd(fd);
      close_fd(folder_fd);
      return "Kinvale가 이미 이 데이터 폴더로 실행 중입니다: " + folder +
             "\n열려 있는 창을 쓰세요. 둘이 함께 돌면 한 기기로 두 번 쓰게 됩니다.";
    }
    if (!told && waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace kvl::platform
