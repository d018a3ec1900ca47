#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/text.h"

namespace kvl::platform {

struct InstanceLockAccess {
  static InstanceLock make(int fd) { return InstanceLock(fd); }
};

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::variant<InstanceLock, std::string> lock_data_folder(const std::filesystem::path& data_dir) {
  const std::string folder = utf8_lossy(data_dir.native());
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::filesystem::path path = data_dir / kInstanceLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return "잠금 파일을 열 수 없습니다: " + utf8_lossy(path.native()) + " (" + std::strerror(errno) + ")";
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return "Kinvale가 이미 이 데이터 폴더로 실행 중입니다: " + folder +
             "\n열려 있는 창을 쓰세요. 둘이 함께 돌면 한 기기로 두 번 쓰게 됩니다.";
    }
    break;  // ENOLCK and the like: run unguarded
  }
  return InstanceLockAccess::make(fd);
}

}  // namespace kvl::platform
