// The dataset read and write of the sync store: merging every device log of a dataset into its
// live records, appending stamped operations to this device's own log, carrying a dataset's
// logs to another sync root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "tavro-sync/context.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/root_dir.h"

namespace kvl::sync {

// One operation from the page: set field f of record r to v (null removes the field), or
// without f remove the whole record.
struct OpIn {
  std::string r;
  std::optional<std::string> f;
  json v;
};

// The ops argument as the dispatcher checked it: objects {r, f, v} or arrays [r, f, v]. The
// values are moved out, never copied.
std::vector<OpIn> ops_from_json(json&& ops);

// One record per valid operation (r non-empty, f absent or non-empty), in list order, each
// with the next stamp of the locked clock; a whole-record line always carries null.
std::vector<SyncRecord> stamp_ops(std::vector<OpIn>&& ops, SyncClock::Guard& clock,
                                  std::int64_t now_ms);

// Stamps the valid operations and appends them to this device's log of the dataset in one
// block; then compacts the log when records > 4 × live + 200. Answers the number of lines
// appended. An empty list answers 0 and touches nothing.
Result<std::uint64_t> write_ops(const SyncContext& context, std::string_view ds,
                                std::vector<OpIn> ops);

struct DatasetRead {
  std::string records;  // compact JSON object: record key -> {field: value}
  std::uint64_t bad = 0;
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  bool own = false;
  std::string dev;
  std::string dir;
  std::string sig;
  // Ids this data folder held before `dev` (a copy that moved to another machine): their logs
  // are this library's history too.
  std::vector<std::string> prev;
  // The devices whose lines were read, sorted: a relayed log holds the lines of many.
  std::vector<std::string> devices;
};

// {"records":…,"bad":…,"files":…,"skipped":…,"own":…,"dev":…,"dir":…,"sig":…,"prev":[…],
//  "devices":[…]}
std::string dataset_read_json(const DatasetRead& read);

// Merges every device log of the dataset and lifts the clock past the greatest stamp read.
Result<DatasetRead> read_dataset(const SyncContext& context, std::string_view ds);

// True when both paths name the same folder, compared component by component with "/" the
// only separator: repeated and trailing separators make no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// True when both open folders are one folder (device and inode), however they were reached.
bool same_open_folder(const RootFolder& a, const RootFolder& b);

// Copies the dataset's logs that only the old root has to the new root and appends to an
// existing new own or relayed log the old one's lines it lacks; other devices' logs the new
// root holds stay as they are.
// Answers the number of files copied or appended.
Result<std::uint64_t> adopt_dataset(const SyncContext& old_context,
                                    const std::filesystem::path& old_root,
                                    const std::filesystem::path& new_root, std::string_view ds);

}  // namespace kvl::sync
