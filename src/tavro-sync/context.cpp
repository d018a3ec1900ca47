#include "tavro-sync/context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/atomic_file.h"
#include "lib/data_dir.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace fs = std::filesystem;
namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

bool is_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::int64_t mtime_ms(const struct stat& info) {
  const std::int64_t ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

}  // namespace

const DeviceEnv& process_device() {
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
  if (text.empty()) return data_dir / "tavro-data";
  std::string resolved;
  if (text == "~" || text.starts_with("~/")) {
    if (!profile_dir) return CommandError::other(std::string(kHomeUnknownText));
    resolved = profile_dir->native();
    if (!resolved.ends_with('/')) resolved += '/';
    // Appended as typed: "~//x" stays under the profile folder instead of becoming "/x".
    if (text.size() > 2) resolved += text.substr(2);
  } else {
    resolved = std::string(text);
  }
  if (resolved.find('\0') != std::string::npos) {
    return CommandError::other(std::string(kNulInPathText));
  }
  if (!resolved.starts_with('/')) return CommandError::other(std::string(kRootNotAbsoluteText));
  return fs::path(resolved);
}

bool is_valid_dataset_name(std::string_view name) {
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
  if (rest.starts_with("apps/")) rest.remove_prefix(5);
  std::string dotted(rest);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return DatasetRef{root / std::string(name), std::move(dotted)};
}

bool is_log_file_name(std::string_view name) {
  return name.size() >= 6 && name.ends_with(".jsonl") && name.front() != '_' &&
         name.front() != '.' && is_valid_utf8(name);
}

namespace {

// The log names of an open folder, in byte order.
Result<std::vector<std::string>> log_names_in(DIR* dir) {
  std::vector<std::string> names;
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return io_error_text(last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (!is_log_file_name(name)) continue;
    // The entry itself decides: a link is never a log, whatever it points to. The type the
    // folder reports is the entry's own; only when it reports none is the entry examined.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return io_error_text(last_os_error());
      }
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR || type == DT_LNK) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::vector<std::string>> list_log_files(const fs::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>();
    return io_error_text(last_os_error());
  }
  return log_names_in(dir.get());
}

std::string log_dir_signature(const fs::path& dataset_folder) {
  DirHandle dir(::opendir((dataset_folder / "log").c_str()));
  if (dir.get() == nullptr) return {};
  auto names = log_names_in(dir.get());
  if (!names) return {};
  std::string signature;
  for (const std::string& name : *names) {
    struct stat info {};
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, 0) == 0) {
      size = static_cast<std::int64_t>(info.st_size);
      mtime = mtime_ms(info);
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

Result<std::string> dataset_signature(const fs::path& root, std::string_view name) {
  auto dataset = parse_dataset(root, name);
  if (!dataset) return dataset.error();
  return log_dir_signature(dataset->folder);
}

}  // namespace kvl::sync
