#include "platform/linux/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace kvl::platform {
namespace {

int trace_fd() {
  static const int fd = [] {
    const char* path = std::getenv("KVL_TRACE_FILE");
    if (path == nullptr || path[0] == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

// Command names come from the page: keep the line one line of plain characters.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 64)) out += (c > ' ' && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace

void trace_line(std::string_view event, std::string_view name, std::string_view detail) {
  const int fd = trace_fd();
  if (fd < 0) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string line = std::to_string(ms) + " " + std::string(event) + " " + printable(name);
  if (!detail.empty()) line += " " + std::string(detail);
  line += "\n";
  // One write per line with O_APPEND keeps lines whole.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
}

}  // namespace kvl::platform
