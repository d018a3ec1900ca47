#include "relay/apply.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "lib/atomic_file.h"
#include "lib/path_lock.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/log_files.h"
#include "tavro-sync/store.h"

namespace kvl::relay {
namespace {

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
  // The store's own log reader decides, so a line is a header here exactly when it is one there.
  auto value = sync::read_log_json(line);
  return value && value->is_object() && value->contains("tavro");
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
    if (tail.empty) lead += sync::log_header_line(session.dotted_ds, dev) + "\n";
    text.insert(0, lead);
    if (Status written = sync::append_file(path, text); !written) return written.error();
    total += count;
  }
  return total;
}

}  // namespace kvl::relay
