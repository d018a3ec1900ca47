#include "relay/apply.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "lib/atomic_file.h"
#include "lib/path_lock.h"
#include "relay/strict_json.h"
#include "tavro-sync/store.h"

namespace kvl::relay {
namespace {

std::string header_line(std::string_view dotted_ds, std::string_view device_id) {
  ordered_json j;
  j["tavro"] = "log";
  j["v"] = 1;
  j["ds"] = dotted_ds;
  j["dev"] = device_id;
  return dump_json(j);
}

// Known stamps of a log and whether its bytes end a line.
struct LogTail {
  std::unordered_set<std::string> stamps;
  bool empty = true;            // no text that counts (missing, unreadable or not UTF-8)
  bool ends_with_newline = true;  // of the bytes as they stand
};

bool last_byte_is_newline(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return true;
  in.seekg(-1, std::ios::end);
  return in.get() == '\n';
}

LogTail read_log_tail(const std::filesystem::path& path) {
  LogTail tail;
  auto text = read_text_file(path);
  if (!text) {
    if (text.error().message == kInvalidUtf8Text) tail.ends_with_newline = last_byte_is_newline(path);
    return tail;
  }
  if (text->empty()) return tail;
  tail.empty = false;
  tail.ends_with_newline = text->back() == '\n';
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (auto stamp = line_stamp(rest.substr(0, end))) tail.stamps.emplace(*stamp);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return tail;
}

Status append_text(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return io_error_text(ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return io_error_text(std::error_code(errno, std::system_category()));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return io_error_text(std::error_code(err, std::system_category()));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    return io_error_text(std::error_code(errno, std::system_category()));
  }
  return ok_status();
}

}  // namespace

std::optional<std::string_view> line_stamp(std::string_view line) {
  constexpr std::string_view kOpening = "\"t\":\"";
  size_t at = line.find(kOpening);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kOpening.size();
  size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(start, end - start);
}

bool is_header_line(std::string_view line) {
  // The key may be spelled with escapes ("\u0074avro"); every other line skips the parse.
  if (line.find("tavro") == std::string_view::npos && line.find("\\u") == std::string_view::npos) {
    return false;
  }
  StrictJson parsed = read_strict_json(line);
  return parsed.value && json_member(*parsed.value, "tavro") != nullptr;
}

bool is_refused_relayed_line(std::string_view line) {
  return line.find('\n') != std::string_view::npos || is_header_line(line);
}

Result<uint64_t> apply_pulled_ops(const RelaySession& session,
                                  const std::vector<RelayedLine>& lines) {
  // std::map keeps the devices in byte order of their ids.
  std::map<std::string_view, std::vector<std::string_view>> by_device;
  for (const auto& [dev, line] : lines) {
    if (dev == session.device_id || !sync::is_valid_device_id(dev)) continue;
    by_device[dev].push_back(line);
  }
  uint64_t total = 0;
  for (const auto& [dev, device_lines] : by_device) {
    std::filesystem::path path = session.log_dir / (std::string(dev) + ".jsonl");
    // Shared with the mirror's whole-file replacement and with the other relay task, so a
    // line is neither lost to a rename nor appended twice.
    PathLock lock(path);
    LogTail tail = read_log_tail(path);
    std::string text;
    uint64_t count = 0;
    for (std::string_view line : device_lines) {
      if (is_refused_relayed_line(line)) continue;
      auto stamp = line_stamp(line);
      if (!stamp || !tail.stamps.emplace(*stamp).second) continue;
      text.append(line);
      text += '\n';
      ++count;
    }
    if (count == 0) continue;
    std::string lead;
    // Bytes without a final line break (a torn write, or text that is not UTF-8) must not
    // swallow the first appended line.
    if (!tail.ends_with_newline) lead = "\n";
    if (tail.empty) lead += header_line(session.dotted_ds, dev) + "\n";
    text.insert(0, lead);
    if (Status written = append_text(path, text); !written) return written.error();
    total += count;
  }
  return total;
}

}  // namespace kvl::relay
