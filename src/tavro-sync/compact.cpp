#include "tavro-sync/compact.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavro-sync/merge.h"
#include "tavro-sync/root_dir.h"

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

Result<CompactionReport> compact_device_log(const DatasetRef& dataset, std::string_view device_id,
                                            std::int64_t now_ms) {
  const std::string log_name = std::string(device_id) + ".jsonl";
  auto log_folder = open_root_folder(dataset.root, dataset.log_folder(), /*create=*/false);
  if (!log_folder) return log_folder.error();
  if (!log_folder->has_value()) return CompactionReport{};
  const RootFolder& log = **log_folder;
  auto text = read_root_text(log, log_name);
  if (!text) return text.error();
  if (!text->has_value()) return CompactionReport{};
  ParsedLog parsed = parse_log(**text);
  if (parsed.too_new) return CompactionReport{};
  // Kept, such a line would win its field here and move the later edits that every reader
  // takes into the history.
  const std::string ceiling = stamp_ceiling(now_ms);
  std::erase_if(parsed.records, [&](const SyncRecord& record) { return record.t >= ceiling; });
  LiveSplit split = split_live_superseded(parsed.records);

  // Months ascending, each month's lines in stamp order.
  std::map<std::string, std::string> history;
  for (std::size_t index : split.superseded) {
    const SyncRecord& record = parsed.records[index];
    std::string& block = history[month_key(record.t)];
    append_record_line(block, record);
    block += '\n';
  }
  if (!history.empty()) {
    auto history_folder = open_subfolder(log, "_history", /*create=*/true);
    if (!history_folder) return history_folder.error();
    for (const auto& [month, block] : history) {
      const std::string name = std::string(device_id) + "-" + month + ".jsonl";
      if (auto appended = append_root_file(**history_folder, name, block); !appended) {
        return appended.error();
      }
    }
  }

  std::string rewritten = log_header_line(dataset.dotted, device_id);
  rewritten += '\n';
  for (std::size_t index : split.live) {
    append_record_line(rewritten, parsed.records[index]);
    rewritten += '\n';
  }
  sweep_own_temp_files(log, log_name);
  if (auto written = replace_root_file(log, log_name, rewritten, {}); !written) {
    return written.error();
  }
  return CompactionReport{split.live.size(), split.superseded.size()};
}

}  // namespace kvl::sync
