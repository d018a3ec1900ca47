#include "tavro-sync/conflict_copies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "lib/path_lock.h"
#include "tavro-sync/context.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/log_files.h"

namespace kvl::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogSuffix = ".jsonl";
constexpr std::string_view kRelayedTag = ".relayed";

bool continues_id(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string_view stem_of(std::string_view name) {
  return name.ends_with(kLogSuffix) ? name.substr(0, name.size() - kLogSuffix.size()) : name;
}

// What tells a copy that changed while it was read from the one that was read.
struct CopyState {
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const CopyState& other) const {
    return inode == other.inode && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

std::optional<CopyState> copy_state(const RootFolder& folder, const std::string& name) {
  auto info = stat_root_entry(folder, name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return CopyState{info->st_ino, info->st_size, info->st_mtim};
}

// The lines of a log in the one form every writer gives them, so a line is known however its
// writer spelled it.
std::string written_form(RecordView& view) {
  SyncRecord record{std::string(view.r),
                    view.f ? std::optional<std::string>(std::string(*view.f)) : std::nullopt,
                    std::move(view.v), std::string(view.t)};
  return record_line(record);
}

void collect_lines(std::string_view text, std::unordered_set<std::string>& lines) {
  scan_log(text, [&lines](RecordView& view) { lines.insert(written_form(view)); });
}

constexpr std::string_view kClaimTag = ".fold-";

// A name of this device's own for a copy it folds: still a copy of the same file, so a fold
// killed before it removed the copy leaves one that the next write folds again.
std::string claimed_name(std::string_view target) {
  static std::atomic<std::uint64_t> counter{0};
  return std::string(stem_of(target)) + std::string(kClaimTag) + std::to_string(::getpid()) +
         "-" + std::to_string(counter.fetch_add(1)) + std::string(kLogSuffix);
}

// Whether `name` is a claimed copy of `target`: "<stem>.fold-<digits>-<digits>.jsonl".
bool is_claimed_name(std::string_view name, std::string_view target) {
  std::string_view stem = stem_of(target);
  if (!name.starts_with(stem) || !name.ends_with(kLogSuffix)) return false;
  std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - kLogSuffix.size());
  if (!rest.starts_with(kClaimTag)) return false;
  rest.remove_prefix(kClaimTag.size());
  std::size_t dash = rest.find('-');
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) &&
         digits(rest.substr(dash + 1));
}

// Renames `from` to `to` unless `to` exists.
bool rename_aside(const RootFolder& folder, const std::string& from, const std::string& to) {
  const int fd = folder.fd.get();
  if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without the flag: the name is this process's own, so nothing stands there.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (stat_root_entry(folder, to)) return false;
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0;
}

}  // namespace

std::string relayed_log_name(std::string_view device_id) {
  return std::string(device_id) + std::string(kRelayedTag) + std::string(kLogSuffix);
}

bool is_relayed_log_name(std::string_view name) {
  return stem_of(name).ends_with(kRelayedTag);
}

bool is_conflict_copy_name(std::string_view name, std::string_view stem,
                           std::string_view device_id) {
  if (!name.ends_with(kLogSuffix) || stem.empty()) return false;
  std::string_view name_stem = stem_of(name);
  if (name_stem.size() <= stem.size() || !name_stem.starts_with(stem)) return false;
  if (continues_id(name_stem[stem.size()])) return false;
  // The relayed log starts like a copy of the own log; it and its copies belong to it.
  const std::string relayed_stem = std::string(device_id) + std::string(kRelayedTag);
  if (stem != relayed_stem && name_stem.starts_with(relayed_stem) &&
      (name_stem.size() == relayed_stem.size() || !continues_id(name_stem[relayed_stem.size()]))) {
    return false;
  }
  return true;
}

std::vector<std::string> conflict_copies_of(const std::vector<std::string>& names,
                                            std::string_view target, std::string_view device_id) {
  std::vector<std::string> copies;
  for (const std::string& name : names) {
    if (is_conflict_copy_name(name, stem_of(target), device_id)) copies.push_back(name);
  }
  return copies;
}

Result<std::uint64_t> fold_conflict_copies(const RootFolder& log_folder, std::string_view target,
                                           const std::vector<std::string>& copies,
                                           std::string_view dotted_ds,
                                           std::string_view device_id) {
  if (copies.empty()) return std::uint64_t{0};
  const std::string target_name(target);
  auto existing = read_root_text(log_folder, target_name);
  if (!existing) return existing.error();
  const std::string target_text = existing->value_or(std::string());
  if (announces_newer_format(target_text)) return std::uint64_t{0};
  std::unordered_set<std::string> known;
  collect_lines(target_text, known);

  std::string block;
  std::uint64_t added = 0;
  std::vector<std::pair<std::string, CopyState>> folded;
  for (const std::string& name : copies) {
    if (!copy_state(log_folder, name)) continue;
    // Claimed before it is read: whatever a synchroniser writes to the copy's name afterwards
    // lands in a new file, which the fold leaves for the next write. A claimed copy stays until
    // the next fold finds it unchanged, so a write through a descriptor opened before the claim
    // is folded too.
    const bool claimed_before = is_claimed_name(name, target);
    const std::string claimed = claimed_before ? name : claimed_name(target);
    if (!claimed_before && !rename_aside(log_folder, name, claimed)) continue;
    auto before = copy_state(log_folder, claimed);
    auto text = read_root_text(log_folder, claimed);
    if (!before || !text || !text->has_value() || announces_newer_format(**text)) {
      // Not this build's to fold: back under its own name unless a new copy took it.
      if (!claimed_before) (void)rename_aside(log_folder, claimed, name);
      continue;
    }
    scan_log(**text, [&](RecordView& view) {
      std::string line = written_form(view);
      if (!known.insert(line).second) return;
      block += line;
      block += '\n';
      ++added;
    });
    if (claimed_before) folded.emplace_back(claimed, *before);
  }
  if (!block.empty()) {
    std::string lead;
    if (!target_text.empty() && target_text.back() != '\n') lead = "\n";
    if (target_text.empty()) lead = log_header_line(dotted_ds, device_id) + "\n";
    if (Status appended = append_root_file(log_folder, target_name, lead + block); !appended) {
      return appended.error();
    }
  }
  // Only once its lines are in the target; a claimed copy that a writer holding it open added
  // to meanwhile waits for the next fold.
  for (const auto& [name, before] : folded) {
    if (copy_state(log_folder, name) == before) ::unlinkat(log_folder.fd.get(), name.c_str(), 0);
  }
  return added;
}

Result<std::uint64_t> fold_own_conflict_copies(const RootFolder& log_folder,
                                               std::string_view dotted_ds,
                                               std::string_view device_id) {
  auto names = list_log_files(log_folder);
  if (!names) return std::uint64_t{0};
  std::uint64_t added = 0;
  const std::string own = std::string(device_id) + std::string(kLogSuffix);
  auto own_copies = conflict_copies_of(*names, own, device_id);
  auto folded = fold_conflict_copies(log_folder, own, own_copies, dotted_ds, device_id);
  if (!folded) return folded.error();
  added += *folded;
  const std::string relayed = relayed_log_name(device_id);
  auto relayed_copies = conflict_copies_of(*names, relayed, device_id);
  if (!relayed_copies.empty()) {
    PathLock lock(log_folder.file_path(relayed));
    folded = fold_conflict_copies(log_folder, relayed, relayed_copies, dotted_ds, device_id);
    if (!folded) return folded.error();
    added += *folded;
  }
  return added;
}

}  // namespace kvl::sync
