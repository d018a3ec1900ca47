#include "tavro-sync/compact.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/merge.h"
#include "tavro-sync/root_dir.h"
#include "tavro-sync/store.h"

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

namespace {

// Appends each month's lines to "<prefix>-<month>.jsonl" in log/_history, months ascending.
// Answers false, writing nothing, when something other than a folder stands at _history.
Result<bool> append_history(const RootFolder& log, std::string_view prefix,
                            const std::vector<SyncRecord>& records,
                            const std::vector<std::size_t>& lines) {
  if (lines.empty()) return true;
  if (history_place_blocked(log)) return false;
  // Months ascending, each month's lines in stamp order.
  std::map<std::string, std::string> history;
  for (std::size_t index : lines) {
    const SyncRecord& record = records[index];
    std::string& block = history[month_key(record.t)];
    append_record_line(block, record);
    block += '\n';
  }
  auto history_folder = open_subfolder(log, kHistoryFolderName, /*create=*/true);
  if (!history_folder) {
    // Swapped in since the look: the lines stay in the log.
    if (history_place_blocked(log)) return false;
    return history_folder.error();
  }
  for (const auto& [month, block] : history) {
    const std::string name = std::string(prefix) + "-" + month + ".jsonl";
    if (auto appended = append_root_file(**history_folder, name, block); !appended) {
      return appended.error();
    }
  }
  return true;
}

// The header and `lines` in stamp order (equal stamps by position), a line whose written form
// an earlier kept line has already left out.
std::string rewritten_log(std::string_view dotted_ds, std::string_view device_id,
                          const std::vector<SyncRecord>& records, std::vector<std::size_t> lines) {
  sort_by_stamp(lines, records);
  std::string text = log_header_line(dotted_ds, device_id);
  text += '\n';
  std::unordered_set<std::string> seen;
  for (std::size_t index : lines) {
    std::string line = record_line(records[index]);
    if (!seen.insert(line).second) continue;
    text += line;
    text += '\n';
  }
  return text;
}

// Lines at or past this device's ceiling win nothing here, so they take no part in the split:
// kept there, such a line would win its key and move the later edits into the history. They
// stay in the log as they are, since the ceiling follows this device's wall clock: a clock set
// far back (a firmware reset to 1970) calls bad the lines every other reader takes, and reads
// them again once it is set right.
std::vector<SyncRecord> set_apart_beyond_ceiling(std::vector<SyncRecord>& records,
                                                 std::int64_t now_ms) {
  const std::string ceiling = stamp_ceiling(now_ms);
  auto first = std::stable_partition(records.begin(), records.end(),
                                     [&](const SyncRecord& record) { return record.t < ceiling; });
  std::vector<SyncRecord> beyond(std::make_move_iterator(first),
                                 std::make_move_iterator(records.end()));
  records.erase(first, records.end());
  return beyond;
}

void keep_beyond_ceiling(std::vector<SyncRecord>& records, std::vector<SyncRecord> beyond,
                         std::vector<std::size_t>& kept) {
  for (SyncRecord& record : beyond) {
    kept.push_back(records.size());
    records.push_back(std::move(record));
  }
}

// A log as compaction reads it: its text, its lines below this device's ceiling, and the lines
// at or past it (see set_apart_beyond_ceiling).
struct LogToCompact {
  std::string text;
  std::vector<SyncRecord> records;
  std::vector<SyncRecord> beyond;
};

// Nothing when there is nothing to compact: no log, or one of a newer format.
Result<std::optional<LogToCompact>> read_log_to_compact(const RootFolder& log,
                                                        const std::string& name,
                                                        std::int64_t now_ms) {
  auto text = read_root_text(log, name);
  if (!text) return text.error();
  if (!text->has_value()) return std::optional<LogToCompact>{};
  ParsedLog parsed = parse_log(**text);
  if (parsed.too_new) return std::optional<LogToCompact>{};
  std::vector<SyncRecord> beyond = set_apart_beyond_ceiling(parsed.records, now_ms);
  return std::optional<LogToCompact>{
      LogToCompact{std::move(**text), std::move(parsed.records), std::move(beyond)}};
}

std::uint64_t count_lines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The device that wrote a stamp: what follows its last "/".
std::string_view stamp_device(std::string_view stamp) {
  std::size_t slash = stamp.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : stamp.substr(slash + 1);
}

}  // namespace

bool history_place_blocked(const RootFolder& log_folder) {
  auto info = stat_root_entry(log_folder, kHistoryFolderName);
  return info && !S_ISDIR(info->st_mode);
}

Result<CompactionReport> compact_device_log(const DatasetRef& dataset, std::string_view device_id,
                                            std::int64_t now_ms) {
  const std::string log_name = std::string(device_id) + ".jsonl";
  auto log_folder = open_root_folder(dataset.root, dataset.log_folder(), /*create=*/false);
  if (!log_folder) return log_folder.error();
  if (!log_folder->has_value()) return CompactionReport{};
  const RootFolder& log = **log_folder;
  auto read = read_log_to_compact(log, log_name, now_ms);
  if (!read) return read.error();
  if (!read->has_value()) return CompactionReport{};
  std::vector<SyncRecord>& records = (*read)->records;
  std::vector<SyncRecord>& beyond = (*read)->beyond;
  LiveSplit split = split_live_superseded(records);

  auto historied = append_history(log, device_id, records, split.superseded);
  if (!historied) return historied.error();
  CompactionReport report{split.live.size() + beyond.size(), split.superseded.size()};
  std::vector<std::size_t> kept = split.live;
  if (!*historied) {
    kept.insert(kept.end(), split.superseded.begin(), split.superseded.end());
    report.history_blocked = true;
  }
  keep_beyond_ceiling(records, std::move(beyond), kept);
  std::string rewritten = rewritten_log(dataset.dotted, device_id, records, kept);
  if (report.history_blocked) {
    report.kept = count_lines(rewritten) - 1;
    report.moved = 0;
  }
  sweep_own_temp_files(log, log_name);
  if (auto written = replace_root_file(log, log_name, rewritten, {}); !written) {
    return written.error();
  }
  return report;
}

std::string compacted_log_text(std::string_view text, std::string_view dotted_ds,
                               std::string_view device_id, std::int64_t now_ms) {
  ParsedLog parsed = parse_log(text);
  if (parsed.too_new) return std::string(text);
  std::vector<SyncRecord> beyond = set_apart_beyond_ceiling(parsed.records, now_ms);
  std::vector<std::size_t> kept = split_live_superseded(parsed.records).live;
  keep_beyond_ceiling(parsed.records, std::move(beyond), kept);
  return rewritten_log(dotted_ds, device_id, parsed.records, std::move(kept));
}

namespace {

// Of `wanted`, the stamps that the file `name` of `folder` holds; a file that cannot be read
// holds none. `buffer` carries the text of one file at a time.
void collect_held_stamps(const RootFolder& folder, const std::string& name,
                         const std::unordered_set<std::string_view>& wanted,
                         std::unordered_set<std::string_view>& held, ReadBuffer& buffer) {
  auto text = read_root_text(folder, name, buffer);
  if (!text || !text->has_value()) return;
  each_stamped_line(**text, [&](std::string_view, std::string_view stamp) {
    if (auto at = wanted.find(stamp); at != wanted.end()) held.insert(*at);
    return held.size() < wanted.size();
  });
}

// Of the superseded lines' stamps, those this folder already keeps elsewhere: in this device's
// relayed history, or in the log or history of the device that wrote them. Each file is read
// once, and only the months the lines fall in.
std::unordered_set<std::string_view> stamps_kept_elsewhere(
    const RootFolder& log, std::string_view relayed_prefix,
    const std::vector<SyncRecord>& records, const std::vector<std::size_t>& superseded) {
  std::unordered_set<std::string_view> wanted;
  std::set<std::string> months;
  std::set<std::string, std::less<>> owners;
  for (std::size_t index : superseded) {
    const std::string& stamp = records[index].t;
    wanted.insert(stamp);
    months.insert(month_key(stamp));
    if (std::string_view dev = stamp_device(stamp); is_valid_device_id(dev)) {
      owners.emplace(dev);
    }
  }
  std::unordered_set<std::string_view> held;
  ReadBuffer buffer;
  for (const std::string& owner : owners) {
    collect_held_stamps(log, owner + ".jsonl", wanted, held, buffer);
  }
  auto history = open_subfolder(log, kHistoryFolderName, /*create=*/false);
  if (!history || !history->has_value()) return held;
  for (const std::string& month : months) {
    if (held.size() == wanted.size()) break;
    collect_held_stamps(**history, std::string(relayed_prefix) + "-" + month + ".jsonl", wanted,
                        held, buffer);
    for (const std::string& owner : owners) {
      collect_held_stamps(**history, owner + "-" + month + ".jsonl", wanted, held, buffer);
    }
  }
  return held;
}

}  // namespace

Result<CompactionReport> compact_relayed_log(const RootFolder& log, std::string_view dotted_ds,
                                             std::string_view device_id,
                                             const std::vector<std::string>& keep_stamps,
                                             std::int64_t now_ms) {
  const std::string name = relayed_log_name(device_id);
  auto read = read_log_to_compact(log, name, now_ms);
  if (!read) return read.error();
  if (!read->has_value()) return CompactionReport{};
  std::vector<SyncRecord>& records = (*read)->records;
  std::vector<SyncRecord>& beyond = (*read)->beyond;
  // Only a newer line of this log lets a line go: a folder peer that reads this log may not yet
  // have the owner's log or this device's own, whatever this folder holds.
  LiveSplit split = split_live_superseded(records);

  CompactionReport report;
  std::vector<std::size_t> kept = split.live;
  std::unordered_set<std::string_view> kept_stamps;
  for (std::size_t index : kept) kept_stamps.insert(records[index].t);
  std::unordered_set<std::string_view> marks(keep_stamps.begin(), keep_stamps.end());
  std::vector<std::size_t> superseded;
  for (std::size_t index : split.superseded) {
    const std::string& stamp = records[index].t;
    if (marks.contains(stamp) && kept_stamps.insert(stamp).second) {
      kept.push_back(index);
    } else {
      superseded.push_back(index);
    }
  }
  // Filed once: a line the log keeps, an earlier compaction filed, or its owner's log or
  // history holds goes without a copy, so pulls from the start add nothing to history.
  const std::string history_prefix = std::string(device_id) + ".relayed";
  std::unordered_set<std::string_view> held =
      stamps_kept_elsewhere(log, history_prefix, records, superseded);
  std::vector<std::size_t> filed;
  for (std::size_t index : superseded) {
    const std::string& stamp = records[index].t;
    if (kept_stamps.contains(stamp) || !held.insert(stamp).second) {
      ++report.dropped;
    } else {
      filed.push_back(index);
    }
  }
  auto historied = append_history(log, history_prefix, records, filed);
  if (!historied) return historied.error();
  if (*historied) {
    report.moved = filed.size();
  } else {
    kept.insert(kept.end(), filed.begin(), filed.end());
    report.history_blocked = true;
  }
  keep_beyond_ceiling(records, std::move(beyond), kept);
  std::string rewritten = rewritten_log(dotted_ds, device_id, records, std::move(kept));
  report.kept = count_lines(rewritten) - 1;
  if (rewritten == (*read)->text) return report;
  // A rewrite killed before its rename leaves a whole copy of the log; a device that only
  // relays never writes its own log, whose sweep would find it.
  sweep_own_temp_files(log, std::string(device_id) + ".jsonl");
  if (auto written = replace_root_file(log, name, rewritten, device_id); !written) {
    return written.error();
  }
  return report;
}

}  // namespace kvl::sync
