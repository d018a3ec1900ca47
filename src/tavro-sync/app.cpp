#include "tavro-sync/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "lib/atomic_file.h"
#include "lib/path_lock.h"
#include "lib/text.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/log_files.h"
#include "tavro-sync/merge.h"
#include "tavro-sync/root_dir.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace fs = std::filesystem;

std::vector<OpIn> ops_from_json(json&& ops) {
  std::vector<OpIn> out;
  out.reserve(ops.size());
  auto text_or_none = [](json& value) {
    return value.is_string() ? std::optional<std::string>(std::move(value.get_ref<std::string&>()))
                             : std::nullopt;
  };
  for (json& op : ops) {
    OpIn in;
    if (op.is_array()) {
      in.r = std::move(op.at(0).get_ref<std::string&>());
      in.f = text_or_none(op.at(1));
      in.v = std::move(op.at(2));
    } else {
      in.r = std::move(op.at("r").get_ref<std::string&>());
      if (auto f = op.find("f"); f != op.end()) in.f = text_or_none(*f);
      in.v = std::move(op.at("v"));
    }
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<SyncRecord> stamp_ops(std::vector<OpIn>&& ops, SyncClock::Guard& clock,
                                  std::int64_t now_ms) {
  std::vector<SyncRecord> records;
  records.reserve(ops.size());
  for (OpIn& op : ops) {
    if (op.r.empty() || (op.f && op.f->empty())) continue;
    SyncRecord record;
    record.r = std::move(op.r);
    record.f = std::move(op.f);
    if (record.f) record.v = std::move(op.v);
    record.t = clock.next_stamp(now_ms);
    records.push_back(std::move(record));
  }
  return records;
}

namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// What a file was when last seen; an append or a replacement changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info) {
  auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return {info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

std::optional<FileIdentity> identity_of(const RootFolder& folder, std::string_view name) {
  auto info = stat_root_entry(folder, name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return identity_of(*info);
}

enum class LogEnd { MissingOrEmpty, Newline, Unterminated };

struct LogTail {
  LogEnd end = LogEnd::MissingOrEmpty;
  std::optional<FileIdentity> identity;
};

// How the own log ends, read from its last byte: the append needs nothing more. Fails as a
// whole read would (a folder, a device, no permission).
Result<LogTail> read_log_tail(const RootFolder& folder, std::string_view name) {
  auto file = open_root_file_for_read(folder, name);
  if (!file) return file.error();
  if (!file->has_value()) return LogTail{};
  const int fd = (*file)->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return io_error_text(last_os_error());
  LogTail tail{LogEnd::MissingOrEmpty, identity_of(info)};
  if (info.st_size == 0) return tail;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, info.st_size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return io_error_text(last_os_error());
  tail.end = (n == 1 && last != '\n') ? LogEnd::Unterminated : LogEnd::Newline;
  return tail;
}

// The compaction check's numbers for one own log, kept between writes so a write does not
// re-read a large log: valid if the file is still exactly as this process left it.
struct LogTally {
  std::optional<FileIdentity> identity;  // none: the log changed while it was read
  std::uint64_t records = 0;
  // One hash per live line's key, sorted and distinct: a 64-bit hash instead of the key's text
  // keeps a large log's tally small for the life of the process. Two keys sharing a hash count
  // as one, which at worst starts a compaction a line early: compaction reads the log itself.
  std::vector<std::uint64_t> keys;
  bool too_new = false;
  // With history blocked a compaction cannot shrink the log: the next one waits until the log
  // has grown past this many records.
  std::uint64_t retry_above = 0;

  void add_keys(std::vector<std::uint64_t> more) {
    std::sort(more.begin(), more.end());
    const auto middle = static_cast<std::ptrdiff_t>(keys.size());
    keys.insert(keys.end(), more.begin(), more.end());
    std::inplace_merge(keys.begin(), keys.begin() + middle, keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.capacity() > 2 * keys.size() + 1024) keys.shrink_to_fit();
  }
};

std::uint64_t tally_key(std::string_view r, std::optional<std::string_view> f) {
  std::string key = std::to_string(r.size());
  key += ':';
  key += r;
  if (f) {
    key += '=';
    key += *f;
  }
  return std::hash<std::string_view>{}(key);
}

std::uint64_t tally_key(const SyncRecord& record) {
  return tally_key(record.r, record.f ? std::optional<std::string_view>(*record.f) : std::nullopt);
}

std::vector<std::uint64_t> tally_keys(const std::vector<SyncRecord>& records) {
  std::vector<std::uint64_t> keys;
  keys.reserve(records.size());
  for (const SyncRecord& record : records) keys.push_back(tally_key(record));
  return keys;
}

class TallyCache {
 public:
  std::optional<LogTally> take(const fs::path& path) {
    std::lock_guard lock(mutex_);
    auto it = tallies_.find(path.native());
    if (it == tallies_.end()) return std::nullopt;
    LogTally tally = std::move(it->second);
    tallies_.erase(it);
    return tally;
  }
  void put(const fs::path& path, LogTally tally) {
    std::lock_guard lock(mutex_);
    tallies_.insert_or_assign(path.native(), std::move(tally));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, LogTally> tallies_;
};

TallyCache& tally_cache() {
  static TallyCache cache;
  return cache;
}

// Reads and parses the log for its tally; nullopt when it cannot be read or is missing.
std::optional<LogTally> tally_from_file(const RootFolder& folder, std::string_view name) {
  auto before = identity_of(folder, name);
  ReadBuffer buffer;
  auto text = read_root_text(folder, name, buffer);
  if (!text || !text->has_value()) return std::nullopt;
  LogTally tally;
  std::vector<std::uint64_t> keys;
  LogScan scan = scan_log(**text, [&tally, &keys](RecordView& record) {
    ++tally.records;
    keys.push_back(tally_key(record.r, record.f));
  });
  tally.too_new = scan.too_new;
  if (tally.too_new) {
    tally.records = 0;
  } else {
    tally.add_keys(std::move(keys));
  }
  auto after = identity_of(folder, name);
  if (before && before == after) tally.identity = after;
  return tally;
}

// After an append: compacts the own log when records > 4 × live + 200. Results are ignored.
void check_compaction(const DatasetRef& dataset, std::string_view device_id,
                      const RootFolder& log, const LogTail& before_append,
                      std::size_t appended_bytes, const std::vector<SyncRecord>& appended,
                      std::int64_t now_ms) {
  const std::string log_name = std::string(device_id) + ".jsonl";
  const fs::path log_path = log.file_path(log_name);
  TallyCache& cache = tally_cache();
  std::optional<LogTally> tally = cache.take(log_path);
  std::optional<FileIdentity> now;
  if (tally && before_append.identity && tally->identity == before_append.identity) {
    if (!tally->too_new) {
      tally->records += appended.size();
      tally->add_keys(tally_keys(appended));
    }
  } else if (before_append.end == LogEnd::MissingOrEmpty &&
             (now = identity_of(log, log_name)) && now->size == static_cast<off_t>(appended_bytes)) {
    // A log this append started holds exactly the block: nothing to read back.
    tally.emplace();
    tally->identity = now;
    tally->records = appended.size();
    tally->add_keys(tally_keys(appended));
  } else {
    tally = tally_from_file(log, log_name);
    if (!tally) return;
  }
  if (!tally->too_new && compaction_due(tally->records, tally->keys.size()) &&
      tally->records > tally->retry_above) {
    auto report = compact_device_log(dataset, device_id, now_ms);
    if (!report) {
      // A failed try (history written for some months only) waits until the log has doubled:
      // each try appends its superseded lines to history again.
      tally->retry_above = 2 * tally->records + 200;
    } else if (report->history_blocked) {
      tally->records = report->kept;
      tally->retry_above = 2 * report->kept + 200;
    } else {
      // The rewritten log holds one line per key. Anything else makes the next write count
      // the log afresh.
      if (report->kept != tally->keys.size()) return;
      tally->records = report->kept;
      tally->retry_above = 0;
    }
  }
  // Kept only when it counts exactly the file as it now is: this process's append on top of
  // a text it read whole.
  if (!tally->identity) return;
  if (auto now = identity_of(log, log_name)) {
    tally->identity = *now;
    cache.put(log_path, std::move(*tally));
  }
}

// The greatest stamp of the own log that a read would merge; none for a missing log.
Result<std::optional<std::string>> greatest_own_stamp(const DatasetRef& dataset,
                                                      std::string_view device_id,
                                                      std::int64_t now_ms) {
  std::optional<std::string> greatest;
  auto folder = open_root_folder(dataset.root, dataset.log_folder(), /*create=*/false);
  if (!folder) return folder.error();
  if (!folder->has_value()) return greatest;
  ReadBuffer buffer;
  auto text = read_root_text(**folder, std::string(device_id) + ".jsonl", buffer);
  if (!text) return text.error();
  if (!text->has_value() || announces_newer_format(**text)) return greatest;
  const std::string ceiling = stamp_ceiling(now_ms);
  scan_log(**text, [&](RecordView& record) {
    if (record.t < ceiling) keep_greatest_stamp(greatest, record.t);
  });
  return greatest;
}

}  // namespace

Result<std::uint64_t> write_ops(const SyncContext& context, std::string_view ds,
                                std::vector<OpIn> ops) {
  if (ops.empty()) return std::uint64_t{0};
  auto dataset = parse_dataset(context.root, ds);
  if (!dataset) return dataset.error();

  std::string device_id;
  bool passed_own_log = false;
  {
    auto clock = context.device->clock->lock();
    if (!clock) return clock.error();
    if (auto adopted = clock->adopt_device(context); !adopted) return adopted.error();
    device_id = *clock->device_id();
    passed_own_log = clock->passed_own_log(dataset->folder.native());
  }
  const std::int64_t now_ms = context.device->now_ms();
  std::optional<Result<std::optional<std::string>>> own_greatest;
  if (!passed_own_log) own_greatest = greatest_own_stamp(*dataset, device_id, now_ms);
  std::vector<SyncRecord> records;
  {
    auto clock = context.device->clock->lock();
    if (!clock) return clock.error();
    // What this device wrote before a restart or a clock correction stays below its next
    // stamps, however far ahead its clock ran then. A log that cannot be read fails the
    // append below as well, and the next write looks again.
    if (own_greatest && own_greatest->ok()) {
      if (const auto& greatest = **own_greatest) clock->receive(*greatest, now_ms);
      clock->note_own_log_passed(dataset->folder.native());
    }
    const auto stamped = std::count_if(ops.begin(), ops.end(), [](const OpIn& op) {
      return !op.r.empty() && !(op.f && op.f->empty());
    });
    // A stamp past the ceiling would be a bad line here and on every other device. Refused
    // whole, nothing stamped: the ceiling moves on with the wall clock, so the same edit goes in
    // once the wall clock has moved on (a millisecond, or back to where it was before a set-back).
    if (!clock->stamps_fit(static_cast<std::size_t>(stamped), now_ms)) {
      return CommandError::other(std::string(kClockAtCeilingText));
    }
    records = stamp_ops(std::move(ops), *clock, now_ms);
  }

  auto log_folder = open_root_folder(dataset->root, dataset->log_folder(), /*create=*/true);
  if (!log_folder) return log_folder.error();
  const RootFolder& log = **log_folder;
  const std::string log_name = device_id + ".jsonl";
  auto store_lock = StoreLock::acquire(context.data_dir);
  if (!store_lock) return store_lock.error();
  PathLock path_lock(log.file_path(log_name));
  // Under the store lock no writer of this device is between its temporary file and the
  // rename, so what a killed one left can go before the synchroniser copies it around.
  sweep_own_temp_files(log, log_name);
  // Before the copies can outnumber what the synchroniser keeps. A failure leaves them for the
  // next write; the edit itself still goes in.
  (void)fold_own_conflict_copies(log, dataset->dotted, device_id);

  std::string lines;
  for (const SyncRecord& record : records) {
    append_record_line(lines, record);
    lines += '\n';
  }
  auto tail = read_log_tail(log, log_name);
  if (!tail) return tail.error();
  // A log past the read cap is left out of every read, and so would be this edit: compact it
  // first; when that cannot bring it under, the write fails naming the log.
  const std::uint64_t most_added = lines.size() + log_header_line(dataset->dotted, device_id).size() + 1;
  auto past_cap = [&](const LogTail& at) {
    return at.identity &&
           static_cast<std::uint64_t>(at.identity->size) + most_added > kMaxTextFileBytes;
  };
  if (past_cap(*tail)) {
    (void)compact_device_log(*dataset, device_id);
    tail = read_log_tail(log, log_name);
    if (!tail) return tail.error();
    if (past_cap(*tail)) {
      return CommandError::other(utf8_lossy(log.file_path(log_name).native()) + ": file larger than " +
                                 std::to_string(kMaxTextFileBytes) + " bytes");
    }
  }
  std::string block;
  if (tail->end == LogEnd::MissingOrEmpty) {
    block = log_header_line(dataset->dotted, device_id);
    block += '\n';
  } else if (tail->end == LogEnd::Unterminated) {
    block = "\n";
  }
  block += lines;
  if (auto appended = append_root_file(log, log_name, block); !appended) return appended.error();
  check_compaction(*dataset, device_id, log, *tail, block.size(), records, now_ms);
  return std::uint64_t{records.size()};
}

std::string dataset_read_json(const DatasetRead& read) {
  std::string out = R"({"records":)";
  out += read.records;
  out += R"(,"bad":)";
  out += std::to_string(read.bad);
  auto append_names = [&](const std::vector<std::string>& names) {
    out += '[';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, names[i]);
    }
    out += ']';
  };
  out += R"(,"files":)";
  append_names(read.files);
  out += R"(,"skipped":)";
  append_names(read.skipped);
  out += R"(,"own":)";
  out += read.own ? "true" : "false";
  out += R"(,"dev":)";
  append_json_string(out, read.dev);
  out += R"(,"dir":)";
  append_json_string(out, read.dir);
  out += R"(,"sig":)";
  append_json_string(out, read.sig);
  out += R"(,"prev":)";
  append_names(read.prev);
  out += R"(,"devices":)";
  append_names(read.devices);
  out += '}';
  return out;
}

Result<DatasetRead> read_dataset(const SyncContext& context, std::string_view ds) {
  auto dataset = parse_dataset(context.root, ds);
  if (!dataset) return dataset.error();
  DatasetRead read;
  auto log_folder = open_root_folder(dataset->root, dataset->log_folder(), /*create=*/false);
  if (!log_folder) return log_folder.error();
  if (log_folder->has_value()) {
    const RootFolder& log = **log_folder;
    auto signature = log_dir_signature(log);
    if (!signature) return signature.error();
    read.sig = std::move(*signature);
    auto files = list_log_files(log);
    if (!files) return files.error();
    read.files = std::move(*files);
  }

  // Read once for the whole read: the bad lines and the clock's lift agree.
  const std::int64_t now_ms = context.device->now_ms();
  const std::string ceiling = stamp_ceiling(now_ms);
  MergedMap merged;
  ReadBuffer buffer;
  std::set<std::string, std::less<>> devices;
  for (const std::string& name : read.files) {
    auto text = read_root_text(**log_folder, name, buffer);
    if (!text) {
      // A log too large to read whole is left out like one of a newer format, and named: one
      // such log must not cost every read of the dataset.
      if (text.error().message.starts_with("file larger than ")) {
        read.skipped.push_back(name);
        continue;
      }
      return text.error();
    }
    if (!text->has_value()) continue;  // gone since the listing
    // A log of a newer format is left out whole, so it is looked for before anything of the
    // log is merged; the other logs merge line by line, without a list of their records.
    if (announces_newer_format(**text)) {
      read.skipped.push_back(name);
      continue;
    }
    std::uint64_t beyond = 0;
    std::string last_device;  // a copy: the stamp's text is reused from line to line
    LogScan scan = scan_log(**text, [&](RecordView& record) {
      if (record.t >= ceiling) {
        ++beyond;  // no real clock is there: it would hold its field and stop every clock
        return;
      }
      // A stamp ends with its device's id; one device's lines mostly come in a row.
      std::string_view device = record.t.substr(record.t.rfind('/') + 1);
      if (device != last_device) {
        if (!devices.contains(device)) devices.emplace(device);
        last_device = device;
      }
      merge_line(merged, record.r, record.f, std::move(record.v), record.t);
    });
    read.bad += scan.bad + beyond;
  }
  // Compaction keeps superseded lines in the logs while something else stands in history's
  // place: named with the logs left out.
  if (log_folder->has_value() && history_place_blocked(**log_folder)) {
    read.skipped.emplace_back(kHistoryFolderName);
  }

  {
    auto clock = context.device->clock->lock();
    if (!clock) return clock.error();
    if (auto adopted = clock->adopt_device(context); !adopted) return adopted.error();
    if (auto greatest = greatest_stamp(merged)) clock->receive(*greatest, now_ms);
    clock->note_own_log_passed(dataset->folder.native());
    read.dev = *clock->device_id();
  }
  std::string own_name = read.dev + ".jsonl";
  for (const std::string& name : read.files) {
    if (name == own_name) {
      read.own = true;
      break;
    }
  }
  read.prev = previous_device_ids(context.data_dir, read.dev);
  // Its own log counts this device before it holds a line.
  if (read.own) devices.insert(read.dev);
  read.devices.assign(devices.begin(), devices.end());
  read.records = live_records(merged);
  read.dir = utf8_lossy(dataset->folder.native());
  return read;
}

namespace {

std::vector<std::string_view> path_components(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// The lines of `incoming` that `existing` lacks, each once, each with its "\n". A line is known
// by its own stamp; a line without one (a header, a bad line) is not carried, and an empty
// `existing` takes `incoming` whole. A folder left and come back to holds what was taken there:
// appended again, every line would stand twice.
std::string lines_lacking(std::string_view existing, std::string_view incoming) {
  if (existing.empty()) return std::string(incoming);
  std::unordered_set<std::string> known;
  each_stamped_line(existing, [&](std::string_view, std::string_view stamp) {
    known.emplace(stamp);
    return true;
  });
  std::string block;
  each_stamped_line(incoming, [&](std::string_view line, std::string_view stamp) {
    if (known.emplace(stamp).second) {
      block.append(line);
      block += '\n';
    }
    return true;
  });
  return block;
}

}  // namespace

bool same_open_folder(const RootFolder& a, const RootFolder& b) {
  struct stat a_info {};
  struct stat b_info {};
  return ::fstat(a.fd.get(), &a_info) == 0 && ::fstat(b.fd.get(), &b_info) == 0 &&
         a_info.st_dev == b_info.st_dev && a_info.st_ino == b_info.st_ino;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  const std::string& a_text = a.native();
  const std::string& b_text = b.native();
  // An absolute and a relative spelling differ even with equal components.
  if (a_text.starts_with('/') != b_text.starts_with('/')) return false;
  return path_components(a_text) == path_components(b_text);
}

Result<std::uint64_t> adopt_dataset(const SyncContext& old_context, const fs::path& old_root,
                                    const fs::path& new_root, std::string_view ds) {
  auto old_dataset = parse_dataset(old_root, ds);
  if (!old_dataset) return old_dataset.error();
  auto new_dataset = parse_dataset(new_root, ds);
  if (!new_dataset) return new_dataset.error();
  if (same_folder(old_dataset->folder, new_dataset->folder)) return std::uint64_t{0};

  auto old_folder = open_root_folder(old_dataset->root, old_dataset->log_folder(), /*create=*/false);
  if (!old_folder) return old_folder.error();
  if (!old_folder->has_value()) return std::uint64_t{0};
  auto names = list_log_files(**old_folder);
  if (!names) return names.error();
  if (names->empty()) return std::uint64_t{0};
  // The same folder spelled another way ("R/.", "x/../R", a link to R) would take its own logs
  // onto themselves: what the folders are decides, not their names.
  auto existing = open_root_folder(new_dataset->root, new_dataset->log_folder(), /*create=*/false);
  if (!existing) return existing.error();
  if (existing->has_value() && same_open_folder(**old_folder, **existing)) return std::uint64_t{0};

  auto device_id = open_device(old_context);
  if (!device_id) return device_id.error();
  const std::string own_name = *device_id + ".jsonl";
  const std::string relayed_name = relayed_log_name(*device_id);
  auto new_folder = existing->has_value()
                        ? std::move(existing)
                        : open_root_folder(new_dataset->root, new_dataset->log_folder(),
                                           /*create=*/true);
  if (!new_folder) return new_folder.error();
  const RootFolder& from = **old_folder;
  const RootFolder& to = **new_folder;

  auto store_lock = StoreLock::acquire(old_context.data_dir);
  if (!store_lock) return store_lock.error();
  std::uint64_t count = 0;
  for (const std::string& name : *names) {
    auto old_text = read_root_text(from, name);
    if (!old_text) return old_text.error();
    if (!old_text->has_value()) continue;
    PathLock path_lock(to.file_path(name));
    auto new_text = read_root_text(to, name);
    if (!new_text) return new_text.error();
    if (!new_text->has_value()) {
      // Tagged with this device's id: its own sweep removes what a killed adopt leaves.
      if (auto written = replace_root_file(to, name, **old_text, *device_id); !written) {
        return written.error();
      }
      ++count;
    } else if (name == own_name || name == relayed_name) {
      const std::string& existing = **new_text;
      std::string block = lines_lacking(existing, **old_text);
      if (block.empty()) continue;
      if (!existing.empty() && existing.back() != '\n') block.insert(0, "\n");
      if (auto appended = append_root_file(to, name, block); !appended) return appended.error();
      ++count;
    }
  }
  return count;
}

}  // namespace kvl::sync
