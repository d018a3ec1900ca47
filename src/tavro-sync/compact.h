// Compaction of this device's own log: the one line that still counts per key stays, every
// other line moves to monthly history files beside the logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "tavro-sync/context.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/root_dir.h"

namespace kvl::sync {

// Indices into the records of one log (an index is the record's position), each list ordered
// by stamp in byte order, equal stamps by position.
struct LiveSplit {
  std::vector<std::size_t> live;
  std::vector<std::size_t> superseded;
};

// Per key (r, f) for field lines and (r, none) for whole-record lines, the winner: a later field
// line replaces it when record_wins says so, a later whole-record line only with a strictly
// greater stamp.
LiveSplit split_live_superseded(const std::vector<SyncRecord>& records);

// The number of keys of the records, which is the number of live lines.
std::size_t count_live(const std::vector<SyncRecord>& records);

// A log holding more records than this for `live` keys is due for compaction.
inline bool compaction_due(std::uint64_t records, std::uint64_t live) {
  return records > 4 * live + 200;
}

struct CompactionReport {
  std::uint64_t kept = 0;
  std::uint64_t moved = 0;
  // Something other than a folder stands at log/_history: the superseded lines stayed in the
  // log (exact duplicates aside), so that nothing is lost and the log is still rewritten.
  bool history_blocked = false;
  // Superseded lines of a relayed log not filed, since the log itself, its history or their
  // owner's log or history already holds their stamp.
  std::uint64_t dropped = 0;
  bool operator==(const CompactionReport&) const = default;
};

inline constexpr std::string_view kHistoryFolderName = "_history";

// The stamp's UTC year and month, "YYYYMM".
std::string month_key(std::string_view stamp);

// "<device id>-<month>.jsonl" in the dataset's log/_history folder.
std::filesystem::path history_file(const std::filesystem::path& dataset_folder,
                                   std::string_view device_id, std::string_view month);

// Appends the superseded lines to history (months ascending), then replaces the own log by
// its header and the live lines through a flushed temporary file. A missing log or one of a
// newer format is left alone. A failure leaves the own log as it was; months already
// appended keep their lines. Every file is reached from the dataset's sync root. Lines stamped
// beyond_real_clocks at `now_ms` are bad lines: they neither count nor stay.
Result<CompactionReport> compact_device_log(const DatasetRef& dataset, std::string_view device_id,
                                            std::int64_t now_ms = system_now_ms());

// `text` as compaction leaves a log, without history: the header and the lines that still
// count, in stamp order, with lines at or past the ceiling kept. A log of a newer format comes
// back as it is. For a copy kept elsewhere, whose superseded lines no reader of it needs.
std::string compacted_log_text(std::string_view text, std::string_view dotted_ds,
                               std::string_view device_id, std::int64_t now_ms = system_now_ms());

// Whether something other than a folder (a link, a FIFO, a plain file) stands at log/_history.
bool history_place_blocked(const RootFolder& log_folder);

// Compacts this device's relayed log in the open log folder by the same rule: a line goes only
// when a newer line of its key in this log supersedes it, never because another file here holds
// it. A line stamped as one of `keep_stamps` stays whatever it is, so the marks of the cursors
// that fill the log survive. Superseded lines go to "_history/<device id>.relayed-<month>.jsonl",
// each once: one whose stamp that history, its owner's log ("<dev>.jsonl", the device named by
// the stamp) or its owner's history of the month holds is not filed again. Rewrites the log
// only when it changes; the caller holds the store lock and the log's path lock.
Result<CompactionReport> compact_relayed_log(const RootFolder& log_folder,
                                             std::string_view dotted_ds,
                                             std::string_view device_id,
                                             const std::vector<std::string>& keep_stamps,
                                             std::int64_t now_ms = system_now_ms());

}  // namespace kvl::sync
