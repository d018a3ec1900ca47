// Where the sync store's files live: the program's own data folder, the sync root the caller
// names, the datasets under it and their device-log folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kvl::sync {

class SyncClock;

// What one device of the store takes from its surroundings. The program has one
// (`process_device`); a test builds several to run many devices in one process.
struct DeviceEnv {
  // The program's own data folder; fails with "data dir not initialised" while unset.
  std::function<Result<std::filesystem::path>()> data_dir;
  // The user's profile folder, used only to expand "~"; nullopt when it cannot be named.
  std::function<std::optional<std::filesystem::path>()> profile_dir;
  // Current UTC time in whole ms since 1970; 0 for any time before 1970.
  std::function<std::int64_t()> now_ms;
  // The computer name the device id is made from (see `host_name`).
  std::function<std::string()> host_name;
  // What tells this computer apart from others (its machine id); "" or unset when unknown.
  std::function<std::string()> machine_id;
  // This device's clock; never null.
  std::shared_ptr<SyncClock> clock;
};

// The program's device: DataDir, the home folder, the system clock, the computer name and
// the process-wide clock.
const DeviceEnv& process_device();

// Built once per command call, dropped at its end.
struct SyncContext {
  std::filesystem::path data_dir;                   // device identity and transport state
  std::optional<std::filesystem::path> profile_dir;  // for "~" only
  std::filesystem::path root;                       // the sync root; may not exist yet
  const DeviceEnv* device = nullptr;                // never null in a context that opened
};

inline constexpr std::string_view kDataDirUnsetText = "data dir not initialised";
inline constexpr std::string_view kHomeUnknownText = "home dir unknown";
inline constexpr std::string_view kRootNotAbsoluteText = "절대 경로(또는 ~/…)를 입력하세요";
inline constexpr std::string_view kBadDatasetPrefix = "bad dataset: ";

// Reads the device's data folder and profile folder and resolves `root_text`. Errors are
// plain texts (kind Other), answered to the page unchanged. Creates nothing on disk.
Result<SyncContext> open_sync_context(const DeviceEnv& device, std::string_view root_text);
Result<SyncContext> open_sync_context(std::string_view root_text);  // process_device()

// Blank -> <data>/tavro-data; "~" -> the profile folder with a trailing "/"; "~/rest" -> the
// profile folder joined with rest; anything else as typed. The result must be absolute.
Result<std::filesystem::path> resolve_sync_root(
    const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& profile_dir, std::string_view root_text);

struct DatasetRef {
  std::filesystem::path folder;  // root / name, one folder level per segment
  std::string dotted;            // "apps/kvl/library" -> "kvl.library"
  std::filesystem::path root;    // the sync root it lies in, reached from there
  std::filesystem::path log_folder() const { return folder / "log"; }
};

// Segments of [a-z0-9-]+ separated by single "/"; else "bad dataset: " and the name.
Result<DatasetRef> parse_dataset(const std::filesystem::path& root, std::string_view name);
bool is_valid_dataset_name(std::string_view name);

struct RootFolder;

// The device logs of a "log" folder: entries other than folders and links (judged without
// following links) named "<something>.jsonl" in valid UTF-8, not starting with "_" or ".", in
// byte order.
Result<std::vector<std::string>> list_log_files(const RootFolder& folder);
// The same for a folder reached by its path. A missing folder lists as empty; other failures
// are the system's error text.
Result<std::vector<std::string>> list_log_files(const std::filesystem::path& folder);
bool is_log_file_name(std::string_view name);

// The one-line change detector of a dataset's device logs, the text `tavsync_sig` answers: the
// interface compares two of them to learn cheaply whether any device log changed.
using LogDirSignature = std::string;

// "<name>:<size>:<mtime ms>;" per log file of an open log folder, in list order.
Result<LogDirSignature> log_dir_signature(const RootFolder& log_folder);
// The same for the dataset folder's "log" folder; "" when there are none or the folder
// cannot be listed. Never fails.
LogDirSignature log_dir_signature(const std::filesystem::path& dataset_folder);

// parse_dataset, then the signature of its log folder reached from the root: "" when it is
// missing; a link or special file on the way fails as every other operation does, so the
// interface learns why nothing is read instead of seeing an unchanged store.
Result<LogDirSignature> dataset_signature(const std::filesystem::path& root, std::string_view name);

}  // namespace kvl::sync
