#include "relay/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "lib/atomic_file.h"
#include "lib/path_lock.h"
#include "lib/text.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/log_files.h"
#include "tavro-sync/root_dir.h"
#include "tavro-sync/store.h"

namespace kvl::relay {
namespace {

// Known stamps of a log and whether its bytes end a line.
struct LogTail {
  std::unordered_set<std::string> stamps;
  bool empty = true;              // no text that counts (missing, unreadable or not UTF-8)
  bool ends_with_newline = true;  // of the bytes as they stand
  bool cacheable = true;          // false for bytes that are not UTF-8: read them again
};

bool last_byte_is_newline(int fd) {
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      ::pread(fd, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  return last == '\n';
}

LogTail read_log_tail(const sync::RootFolder* folder, std::string_view name) {
  LogTail tail;
  if (folder == nullptr) return tail;
  auto file = sync::open_root_file_for_read(*folder, name);
  if (!file || !file->has_value()) return tail;
  auto text = read_text_fd((*file)->get());
  if (!text) {
    if (text.error().message != kInvalidUtf8Text) return tail;
    tail.ends_with_newline = last_byte_is_newline((*file)->get());
    tail.cacheable = false;
    // The text counts as empty, but the stamps it holds are still known.
    text = read_text_fd((*file)->get(), nullptr, {.lossy_utf8 = true});
    if (!text) return tail;
  } else {
    if (text->empty()) return tail;
    tail.empty = false;
    tail.ends_with_newline = text->back() == '\n';
  }
  // A torn last line is no object and holds no stamp: the whole line is appended when it comes.
  sync::each_stamped_line(*text, [&](std::string_view, std::string_view stamp) {
    tail.stamps.emplace(stamp);
    return true;
  });
  return tail;
}

// What identifies one state of a file: another file renamed over it, or any write, changes it.
struct FileKey {
  dev_t device;
  ino_t inode;
  off_t size;
  int64_t mtime_ns;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> file_key(const sync::RootFolder* folder, std::string_view name) {
  if (folder == nullptr) return std::nullopt;
  auto info = sync::stat_root_entry(*folder, name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  const struct stat& st = *info;
  return FileKey{st.st_dev, st.st_ino, st.st_size,
                 int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The known stamps of recently appended logs, so the next batch for the same log does not
// read it whole again: a stream applies every received piece.
class StampCache {
 public:
  std::shared_ptr<LogTail> find(const std::string& path, const FileKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.key == key)) return nullptr;
    it->second.used = ++clock_;
    return it->second.tail;
  }
  void store(const std::string& path, const FileKey& key, std::shared_ptr<LogTail> tail) {
    std::lock_guard lock(mutex_);
    entries_[path] = Entry{key, std::move(tail), ++clock_};
    if (entries_.size() > kMaxEntries) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return a.second.used < b.second.used;
      });
      entries_.erase(oldest);
    }
  }

 private:
  static constexpr size_t kMaxEntries = 8;
  struct Entry {
    FileKey key;
    std::shared_ptr<LogTail> tail;
    uint64_t used;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  uint64_t clock_ = 0;
};

StampCache& stamp_cache() {
  static StampCache cache;
  return cache;
}

// Lines a relayed log held after its last compaction in this process, by its path: the next
// one is due once the log has grown past twice that and 200 lines more. A log first met in
// this process is compacted once it holds 200 lines.
class CompactedSizes {
 public:
  std::uint64_t get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = sizes_.find(path);
    return it == sizes_.end() ? 0 : it->second;
  }
  void set(const std::string& path, std::uint64_t lines) {
    std::lock_guard lock(mutex_);
    sizes_[path] = lines;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> sizes_;
};

CompactedSizes& compacted_sizes() {
  static CompactedSizes sizes;
  return sizes;
}

std::filesystem::path mark_path(const RelaySession& session) {
  return session.state_path.native() + ".relayed";
}

std::optional<std::string> read_mark(const RelaySession& session) {
  auto text = read_text_file(mark_path(session), nullptr, {.max_bytes = 4096});
  if (!text || !sync::is_valid_stamp(*text)) return std::nullopt;
  return *text;
}

// The data folder of a session: the relay keeps its state there, the hub round one folder below.
std::filesystem::path data_folder(const RelaySession& session) {
  std::filesystem::path folder = session.state_path.parent_path();
  if (folder.filename() == kHubStateFolderName) folder = folder.parent_path();
  return folder;
}

// Every mark of the data folder and of the hub's folder below it. The relay and the hub round
// fill one relayed log, each with its own mark: a compaction by one that dropped the other's
// line would make that one pull everything again. A mark of another root's relayed log only
// keeps one line here that changes no read.
std::vector<std::string> data_folder_marks(const RelaySession& session) {
  std::vector<std::string> marks;
  const std::filesystem::path data = data_folder(session);
  for (const auto& folder : {data, data / kHubStateFolderName}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() != ".relayed") continue;
      auto text = read_text_file(it->path(), nullptr, {.max_bytes = 4096});
      if (text && sync::is_valid_stamp(*text)) marks.push_back(std::move(*text));
    }
  }
  return marks;
}

// The stamps a log holds, from the cache while the file is as this process last saw it.
std::shared_ptr<LogTail> known_stamps(const sync::RootFolder* folder, const std::string& name,
                                      const std::string& cache_key) {
  auto key = file_key(folder, name);
  std::shared_ptr<LogTail> tail = key ? stamp_cache().find(cache_key, *key) : nullptr;
  if (tail) return tail;
  tail = std::make_shared<LogTail>(read_log_tail(folder, name));
  if (key && tail->cacheable) stamp_cache().store(cache_key, *key, tail);
  return tail;
}

}  // namespace

bool is_header_line(std::string_view line) {
  // The key may be spelled with escapes ("\u0074avro"); every other line skips the parse.
  if (line.find("tavro") == std::string_view::npos && line.find("\\u") == std::string_view::npos) {
    return false;
  }
  // The store's own log reader decides, so a line is a header here exactly when it is one there.
  auto value = sync::read_log_json(line);
  return value && value->is_object() && value->contains("tavro");
}

bool is_refused_relayed_line(std::string_view line) {
  return line.find('\n') != std::string_view::npos || is_header_line(line);
}

Result<uint64_t> apply_pulled_ops(const RelaySession& session,
                                  const std::vector<RelayedLine>& lines,
                                  std::vector<std::string>* passed_over) {
  // std::map keeps the devices in byte order of their ids.
  std::map<std::string_view, std::vector<std::string_view>> by_device;
  for (const auto& [dev, line] : lines) {
    if (dev == session.device_id || !sync::is_valid_device_id(dev)) continue;
    by_device[dev].push_back(line);
  }
  if (by_device.empty()) return uint64_t{0};
  // A compaction rewrites the relayed log: no other process of this data folder appends to it
  // between its read and its rename.
  auto store_lock = sync::StoreLock::acquire(session.state_path.parent_path());
  if (!store_lock) return store_lock.error();
  // Opened once, from the root: made only when a line is to be appended.
  std::optional<sync::RootFolder> folder;
  {
    auto opened = sync::open_root_folder(session.root, session.log_dir, /*create=*/false);
    if (!opened) return opened.error();
    folder = std::move(*opened);
  }
  const sync::RootFolder* log = folder ? &*folder : nullptr;
  // Never the other device's own log: a folder synchroniser carries that one from its owner,
  // and a second writer of it makes conflict copies that the synchroniser prunes.
  const std::string relayed_name = sync::relayed_log_name(session.device_id);
  const std::filesystem::path relayed_path = session.log_dir / relayed_name;
  const std::string relayed_key = relayed_path.lexically_normal().string();
  PathLock lock(relayed_path);
  std::shared_ptr<LogTail> relayed = known_stamps(log, relayed_name, relayed_key);
  std::unordered_set<std::string> added;
  std::string last_added;
  std::string last_held;  // a pulled line the relayed log already held
  std::string text;
  // A line past this device's ceiling lands too: every read leaves it out and compaction keeps
  // it apart, but the cursor moves past it, and a clock set far back calls bad what every other
  // reader takes. Dropped here, it would be lost to this device once its clock is set right.
  for (const auto& [dev, device_lines] : by_device) {
    // What the owner's log already holds needs no second copy.
    const std::string owner_name = std::string(dev) + ".jsonl";
    std::shared_ptr<LogTail> owner =
        known_stamps(log, owner_name, (session.log_dir / owner_name).lexically_normal().string());
    for (std::string_view line : device_lines) {
      if (is_refused_relayed_line(line)) continue;
      std::optional<std::string> stamp = sync::own_stamp(line);
      if (!stamp) continue;
      if (relayed->stamps.contains(*stamp)) {
        last_held = std::move(*stamp);
        continue;
      }
      if (owner->stamps.contains(*stamp) || !added.insert(*stamp).second) continue;
      text.append(line);
      text += '\n';
      last_added = std::move(*stamp);
    }
  }
  if (added.empty()) {
    // A cursor made anew over a relayed log filled before (a state removed, then pulled from
    // the start) counts its lines as applied too: without a mark a cut log would go unnoticed.
    if (!last_held.empty() && !read_mark(session)) {
      (void)write_text_atomic(mark_path(session), last_held, /*flush=*/false);
    }
    return uint64_t{0};
  }
  // Lines lost since the mark was written (a restored or cut relayed log) must not be hidden by
  // a new mark over this append: the lost one stays, and the next check pulls from the start.
  const std::optional<std::string> mark = read_mark(session);
  const bool mark_held = !mark || relayed->stamps.contains(*mark) || added.contains(*mark);
  // A relayed log past the read cap is left out of every read and holds no stamps here: it
  // takes no more lines, and is named.
  if (auto key = file_key(log, relayed_name);
      key && static_cast<std::uint64_t>(key->size) + text.size() > kMaxTextFileBytes) {
    if (passed_over) {
      passed_over->push_back(relayed_name);
      return uint64_t{0};
    }
    return CommandError::other(utf8_lossy(relayed_path.native()) + ": file larger than " +
                               std::to_string(kMaxTextFileBytes) + " bytes");
  }
  std::string lead;
  // Bytes without a final line break (a torn write, or text that is not UTF-8) must not
  // swallow the first appended line.
  if (!relayed->ends_with_newline) lead = "\n";
  if (relayed->empty) lead += sync::log_header_line(session.dotted_ds, session.device_id) + "\n";
  text.insert(0, lead);
  if (!folder) {
    auto made = sync::open_root_folder(session.root, session.log_dir, /*create=*/true);
    if (!made) return made.error();
    if (!made->has_value()) {
      return io_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    folder = std::move(*made);
  }
  if (Status written = sync::append_root_file(*folder, relayed_name, text); !written) {
    // A link, special file or folder in the relayed log's place: nothing can land; the round
    // names it and keeps its cursor, so nothing is lost once it is a file again.
    struct stat info {};
    if (passed_over &&
        ::fstatat(folder->fd.get(), relayed_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode)) {
      passed_over->push_back(relayed_name);
      return uint64_t{0};
    }
    return written.error();
  }
  if (relayed->cacheable) {
    for (const std::string& stamp : added) relayed->stamps.emplace(stamp);
    relayed->empty = false;
    relayed->ends_with_newline = true;
    if (auto appended_key = file_key(&*folder, relayed_name)) {
      stamp_cache().store(relayed_key, *appended_key, relayed);
    }
  }
  // What the saved cursor will count as applied: a relayed log that no longer holds it lost
  // lines. Lost itself, the mark only costs a pull from the start.
  if (mark_held) (void)write_text_atomic(mark_path(session), last_added, /*flush=*/false);
  // Compacted where it is written, by the only writer it has. A failure leaves it as it was.
  const std::uint64_t lines_now =
      relayed->stamps.size() + (relayed->cacheable ? 0 : added.size());
  if (lines_now > 2 * compacted_sizes().get(relayed_key) + 200) {
    std::vector<std::string> marks = data_folder_marks(session);
    marks.emplace_back(last_added);
    auto report = sync::compact_relayed_log(*folder, session.dotted_ds, session.device_id, marks,
                                            session.now_ms());
    // A failed try (history written for some months only, a newer format) waits until the log
    // has doubled: each try appends its superseded lines to history again.
    compacted_sizes().set(relayed_key, report && report->kept > 0 ? report->kept : lines_now);
  }
  return uint64_t{added.size()};
}

std::optional<std::string> lost_relayed_mark(const RelaySession& session) {
  auto mark = read_mark(session);
  if (!mark) return std::nullopt;
  auto opened = sync::open_root_folder(session.root, session.log_dir, /*create=*/false);
  if (!opened) return std::nullopt;  // nothing can be judged through a broken path
  if (!opened->has_value()) return mark;
  const std::string name = sync::relayed_log_name(session.device_id);
  auto info = sync::stat_root_entry(**opened, name);
  if (!info) return mark;
  // A link, a special file or a log past the read cap holds the cursor back by itself.
  if (!S_ISREG(info->st_mode) || static_cast<std::uint64_t>(info->st_size) > kMaxTextFileBytes) {
    return std::nullopt;
  }
  const std::string key = (session.log_dir / name).lexically_normal().string();
  if (known_stamps(&**opened, name, key)->stamps.contains(*mark)) return std::nullopt;
  return mark;
}

void forget_relayed_mark(const RelaySession& session, std::string_view lost) {
  PathLock lock(session.log_dir / sync::relayed_log_name(session.device_id));
  if (read_mark(session) == std::optional<std::string>(lost)) {
    std::error_code ec;
    std::filesystem::remove(mark_path(session), ec);
  }
}

bool reset_cursor_if_relayed_lost(const RelaySession& session) {
  auto lost = lost_relayed_mark(session);
  if (!lost) return false;
  update_relay_state(session.state_path, [](RelayState& saved) {
    reset_relay_cursor(saved);
    return true;
  });
  forget_relayed_mark(session, *lost);
  return true;
}

}  // namespace kvl::relay
