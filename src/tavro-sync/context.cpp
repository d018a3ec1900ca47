/*
 * Finds where the sync store's files live and how to tell cheaply whether its device logs changed.
 * `open_sync_context` takes the data and profile folders from a `DeviceEnv` and hands them to
 * `resolve_sync_root`. Dataset names are checked segment by segment, then turned into a folder
 * path and a dotted name. Every log listing and signature goes through `list_log_files`, so all of
 * them share one rule for what counts as a log.
 */
#include "tavro-sync/context.h"

#include <sys/stat.h>

#include <algorithm>

#include "lib/atomic_file.h"
#include "lib/data_dir.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/root_dir.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace fs = std::filesystem;
namespace {

bool is_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Whole seconds times 1000 plus the nanoseconds cut down to ms, so tv_sec 2 and tv_nsec 999999999
// give 2999; a time before 1970 comes out as 0.
std::int64_t mtime_ms(const struct stat& info) {
  const std::int64_t ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

}  // namespace

const DeviceEnv& process_device() {
  // A function-local static, built on the first call; every later caller gets this same object and
  // its one shared clock, while each lambda asks the system again whenever it is called.
  static const DeviceEnv device{
      .data_dir = [] { return kvl::data_dir(); },
      .profile_dir = []() -> std::optional<fs::path> {
        auto folders = platform::known_folders();
        if (!folders) return std::nullopt;
        return folders->home;
      },
      .now_ms = system_now_ms,
      .host_name = [] { return host_name(); },
      .machine_id = [] { return platform::machine_id(); },
      .clock = std::make_shared<SyncClock>(),
  };
  return device;
}

Result<SyncContext> open_sync_context(const DeviceEnv& device, std::string_view root_text) {
  auto data = device.data_dir();
  // Only the data folder is required here; a profile folder that cannot be named matters only when
  // the root text starts with "~".
  if (!data) return CommandError::other(std::string(kDataDirUnsetText));
  auto profile = device.profile_dir();
  auto root = resolve_sync_root(*data, profile, root_text);
  if (!root) return root.error();
  return SyncContext{*data, std::move(profile), std::move(*root), &device};
}

Result<SyncContext> open_sync_context(std::string_view root_text) {
  return open_sync_context(process_device(), root_text);
}

Result<fs::path> resolve_sync_root(const fs::path& data_dir,
                                   const std::optional<fs::path>& profile_dir,
                                   std::string_view root_text) {
  const std::string_view text = trim_unicode_space(root_text);
  // Blank means blank after trimming Unicode spaces, and this default skips the absolute-path
  // check below.
  if (text.empty()) return data_dir / "tavro-data";
  std::string resolved;
  // Only "~" and "~/…" expand; with profile "/home/a", "~" gives "/home/a/" and "~/docs" gives
  // "/home/a/docs", while "~docs" is taken as typed and fails the absolute check.
  if (text == "~" || text.starts_with("~/")) {
    if (!profile_dir) return CommandError::other(std::string(kHomeUnknownText));
    resolved = profile_dir->native();
    if (!resolved.ends_with('/')) resolved += '/';
    // Appended as typed: "~//x" stays under the profile folder instead of becoming "/x".
    if (text.size() > 2) resolved += text.substr(2);
  } else {
    resolved = std::string(text);
  }
  // Checked after expansion, so a NUL anywhere in the typed text or in the profile folder fails.
  if (resolved.find('\0') != std::string::npos) {
    return CommandError::other(std::string(kNulInPathText));
  }
  if (!resolved.starts_with('/')) return CommandError::other(std::string(kRootNotAbsoluteText));
  return fs::path(resolved);
}

bool is_valid_dataset_name(std::string_view name) {
  // Splits at each "/"; an empty name, a leading, trailing or doubled "/" each yield an empty
  // segment and fail.
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view segment =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), is_segment_byte)) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<DatasetRef> parse_dataset(const fs::path& root, std::string_view name) {
  if (!is_valid_dataset_name(name)) {
    return CommandError::other(std::string(kBadDatasetPrefix) + std::string(name));
  }
  std::string_view rest = name;
  // The prefix is dropped only from the dotted name: "apps/kvl/library" keeps its full folder path
  // but is dotted as "kvl.library", and a bare "apps" stays "apps".
  if (rest.starts_with("apps/")) rest.remove_prefix(5);
  std::string dotted(rest);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return DatasetRef{root / std::string(name), std::move(dotted), root};
}

bool is_log_file_name(std::string_view name) {
  // ".jsonl" alone passes the length test but is refused by its leading ".", so a log name needs a
  // stem of at least one byte.
  return name.size() >= 6 && name.ends_with(".jsonl") && name.front() != '_' &&
         name.front() != '.' && is_valid_utf8(name);
}

Result<std::vector<std::string>> list_log_files(const RootFolder& folder) {
  auto entries = list_root_folder(folder);
  if (!entries) return entries.error();
  std::vector<std::string> names;
  // The entry itself decides: a link is never a log, whatever it points to.
  for (RootEntry& entry : *entries) {
    if (entry.folder || entry.link || !is_log_file_name(entry.name)) continue;
    names.push_back(std::move(entry.name));
  }
  return names;
}

Result<std::vector<std::string>> list_log_files(const fs::path& folder) {
  auto opened = open_root_folder(folder, folder, /*create=*/false);
  if (!opened) return opened.error();
  // A log folder that does not exist lists as empty instead of failing.
  if (!opened->has_value()) return std::vector<std::string>();
  return list_log_files(**opened);
}

Result<LogDirSignature> log_dir_signature(const RootFolder& log_folder) {
  auto names = list_log_files(log_folder);
  if (!names) return names.error();
  std::string signature;
  for (const std::string& name : *names) {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    // A file that vanished between listing and stat still appears, with size 0 and mtime 0.
    if (auto info = stat_root_entry(log_folder, name)) {
      size = static_cast<std::int64_t>(info->st_size);
      mtime = mtime_ms(*info);
    }
    signature += name;
    signature += ':';
    signature += std::to_string(size);
    signature += ':';
    signature += std::to_string(mtime);
    signature += ';';
  }
  return signature;
}

std::string log_dir_signature(const fs::path& dataset_folder) {
  auto opened = open_root_folder(dataset_folder, dataset_folder / "log", /*create=*/false);
  // Any failure to open or list gives "", the same text as a folder with no logs.
  if (!opened || !opened->has_value()) return {};
  auto signature = log_dir_signature(**opened);
  return signature ? std::move(*signature) : std::string();
}

Result<std::string> dataset_signature(const fs::path& root, std::string_view name) {
  auto dataset = parse_dataset(root, name);
  if (!dataset) return dataset.error();
  auto opened = open_root_folder(dataset->root, dataset->log_folder(), /*create=*/false);
  if (!opened) return opened.error();
  // A missing log folder answers "", whereas a failure to open it is returned as an error.
  if (!opened->has_value()) return std::string();
  return log_dir_signature(**opened);
}

}  // namespace kvl::sync
