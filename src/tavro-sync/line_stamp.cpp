#include "tavro-sync/line_stamp.h"

#include "tavro-sync/device_log.h"

namespace kvl::sync {

std::optional<std::string> own_stamp(std::string_view line) {
  // Two lines are never one line's stamp.
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> stamp;
  scan_log(line, [&](RecordView& record) { stamp.emplace(record.t); });
  return stamp;
}

}  // namespace kvl::sync
