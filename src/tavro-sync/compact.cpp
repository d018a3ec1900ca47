#include "tavro-sync/compact.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/atomic_file.h"
#include "tavro-sync/log_files.h"
#include "tavro-sync/merge.h"

namespace kvl::sync {
namespace fs = std::filesystem;

namespace {

// (r, f) of a field line, (r, none) of a whole-record line. Keys may hold any byte, NUL too.
struct LineKey {
  std::string_view record;
  std::optional<std::string_view> field;
  bool operator==(const LineKey&) const = default;
};

struct LineKeyHash {
  std::size_t operator()(const LineKey& key) const {
    std::size_t h = std::hash<std::string_view>{}(key.record);
    if (key.field) h ^= std::hash<std::string_view>{}(*key.field) * 31 + 0x9e3779b97f4a7c15ULL;
    return h;
  }
};

LineKey key_of(const SyncRecord& record) {
  return {record.r, record.f ? std::optional<std::string_view>(*record.f) : std::nullopt};
}

void sort_by_stamp(std::vector<std::size_t>& indices, const std::vector<SyncRecord>& records) {
  std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    int order = records[a].t.compare(records[b].t);
    return order != 0 ? order < 0 : a < b;
  });
}

}  // namespace

LiveSplit split_live_superseded(const std::vector<SyncRecord>& records) {
  std::unordered_map<LineKey, std::size_t, LineKeyHash> winners;
  winners.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SyncRecord& record = records[i];
    auto [slot, first] = winners.try_emplace(key_of(record), i);
    if (first) continue;
    const SyncRecord& winner = records[slot->second];
    bool replaces = record.f ? record_wins(record.t, record.v, winner.t, winner.v)
                             : record.t > winner.t;
    if (replaces) slot->second = i;
  }
  LiveSplit split;
  std::vector<bool> is_live(records.size(), false);
  split.live.reserve(winners.size());
  for (const auto& [key, index] : winners) {
    is_live[index] = true;
    split.live.push_back(index);
  }
  split.superseded.reserve(records.size() - winners.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!is_live[i]) split.superseded.push_back(i);
  }
  sort_by_stamp(split.live, records);
  sort_by_stamp(split.superseded, records);
  return split;
}

std::size_t count_live(const std::vector<SyncRecord>& records) {
  std::unordered_map<LineKey, bool, LineKeyHash> keys;
  keys.reserve(records.size());
  for (const SyncRecord& record : records) keys.try_emplace(key_of(record), true);
  return keys.size();
}

std::string month_key(std::string_view stamp) {
  std::string month(stamp.substr(0, 4));
  month.append(stamp.substr(5, 2));
  return month;
}

fs::path history_file(const fs::path& dataset_folder, std::string_view device_id,
                      std::string_view month) {
  return dataset_folder / "log" / "_history" /
         (std::string(device_id) + "-" + std::string(month) + ".jsonl");
}

Result<CompactionReport> compact_device_log(const fs::path& dataset_folder,
                                            std::string_view dotted_name,
                                            std::string_view device_id) {
  const fs::path log_folder = dataset_folder / "log";
  fs::path log_path = log_folder / (std::string(device_id) + ".jsonl");
  // Neither the log folder nor the history folder may lead out of the sync root.
  if (auto linked = require_real_folder(log_folder); !linked) return linked.error();
  if (auto linked = require_real_folder(log_folder / "_history"); !linked) return linked.error();
  auto text = read_root_file(log_path);
  if (!text) return text.error();
  if (!text->has_value()) return CompactionReport{};
  ParsedLog parsed = parse_log(**text);
  if (parsed.too_new) return CompactionReport{};
  LiveSplit split = split_live_superseded(parsed.records);

  // Months ascending, each month's lines in stamp order.
  std::map<std::string, std::string> history;
  for (std::size_t index : split.superseded) {
    const SyncRecord& record = parsed.records[index];
    std::string& block = history[month_key(record.t)];
    append_record_line(block, record);
    block += '\n';
  }
  for (const auto& [month, block] : history) {
    auto appended = append_file(history_file(dataset_folder, device_id, month), block);
    if (!appended) return appended.error();
  }

  std::string rewritten = log_header_line(dotted_name, device_id);
  rewritten += '\n';
  for (std::size_t index : split.live) {
    append_record_line(rewritten, parsed.records[index]);
    rewritten += '\n';
  }
  sweep_own_temp_files(log_folder, log_path.filename().native());
  if (auto written = write_file_synced(log_path, rewritten); !written) return written.error();
  return CompactionReport{split.live.size(), split.superseded.size()};
}

}  // namespace kvl::sync
