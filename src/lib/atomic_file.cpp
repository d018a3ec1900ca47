/*
 * Atomic whole-file writes and bounded whole-file reads over raw POSIX descriptors.
 * write_text_atomic checks the path, creates missing folders and opens the parent folder, then
 * hands off to write_text_atomic_at. That function creates an exclusive temporary beside the
 * target, copies the target's permission bits, writes and optionally fsyncs, closes, renames over
 * the target within the same open folder and fsyncs the folder; any failure after creation unlinks
 * the temporary. The write, flush and rename steps first consult injected_file_fault, so a chosen
 * errno can be forced. Reads fill a ReadBuffer through read_bytes_fd, then check_utf8 decides
 * between returning the bytes, mending them to U+FFFD or failing.
 */
#include "lib/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "lib/file_faults.h"
#include "lib/text.h"
#include "lib/unique_fd.h"

namespace kvl {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempSuffix = ".tmp";

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Loops over short writes and EINTR; the fault hook is consulted before every write call.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    if (auto fault = injected_file_fault(FileStep::Write)) {
      errno = fault.value();
      return false;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool flush_file(int fd) {
  if (auto fault = injected_file_fault(FileStep::Flush)) {
    errno = fault.value();
    return false;
  }
  return ::fsync(fd) == 0;
}

bool rename_in_folder(int dir_fd, const std::string& from, const std::string& to) {
  if (auto fault = injected_file_fault(FileStep::Rename)) {
    errno = fault.value();
    return false;
  }
  return ::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0;
}

// Makes a rename in the folder durable. File systems that cannot sync a folder say EINVAL.
std::error_code sync_folder(int dir_fd) {
  // Any fsync failure other than EINVAL is returned with its errno.
  if (::fsync(dir_fd) != 0 && errno != EINVAL) return last_os_error();
  return {};
}

UniqueFd open_folder(const fs::path& folder) {
  // A path without a parent folder names the current directory.
  return UniqueFd(::open(folder.empty() ? "." : folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace

std::optional<std::string> file_name_extension(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // ".bashrc" has none; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

fs::path atomic_temp_path(const fs::path& path, long pid, unsigned long counter,
                          std::string_view writer) {
  std::string name = path.filename().native();
  auto extension = file_name_extension(path);
  std::string temp_name;
  if (!extension) {
    temp_name = name + ".x";
  } else if (!is_valid_utf8(*extension)) {
    temp_name = name.substr(0, name.size() - extension->size()) + "x";
  } else {
    temp_name = name;
  }
  // The tag goes before the pid, so the parser below sees it as part of the target:
  // "settings.json.dev1.123.7.tmp" gives target "settings.json.dev1".
  if (!writer.empty()) temp_name += "." + std::string(writer);
  temp_name += "." + std::to_string(pid) + "." + std::to_string(counter) + std::string(kTempSuffix);
  return path.parent_path() / temp_name;
}

namespace {

// The writing process and the target name of a temporary name "<target>.<pid>.<n>.tmp";
// nullopt for other names.
struct TempOwner {
  long pid;
  std::string_view target;
};

// Parsed from the end: "settings.json.123.7.tmp" loses ".tmp", then "7" is the counter, "123" the
// pid and "settings.json" the target.
std::optional<TempOwner> temp_file_owner(std::string_view name) {
  if (!name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_suffix(kTempSuffix.size());
  auto digits_before = [](std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    return start;
  };
  std::size_t counter = digits_before(name, name.size());
  // The counter must have at least one digit, a dot before it and at least one byte before that
  // dot.
  if (counter == name.size() || counter < 2 || name[counter - 1] != '.') return std::nullopt;
  std::size_t pid = digits_before(name, counter - 1);
  // At most nine pid digits, so std::stol cannot overflow.
  if (pid == counter - 1 || pid < 2 || name[pid - 1] != '.' || counter - 1 - pid > 9) {
    return std::nullopt;
  }
  return TempOwner{std::stol(std::string(name.substr(pid, counter - 1 - pid))),
                   name.substr(0, pid - 1)};
}

int sweep_temp_files(const fs::path& folder, const std::function<bool(std::string_view)>& mine) {
  UniqueFd dir = open_folder(folder);
  if (!dir.valid()) return 0;
  return sweep_stale_temp_files_at(dir.get(), mine);
}

}  // namespace

// An empty `mine` accepts every target.
int sweep_stale_temp_files(const fs::path& folder) {
  return sweep_temp_files(folder, nullptr);
}

int sweep_stale_temp_files_at(int dir_fd, const std::function<bool(std::string_view)>& mine) {
  // A listing of its own: the caller's descriptor keeps its position.
  int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return 0;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    auto owner = temp_file_owner(name);
    // Pids of 0 or below are skipped, since kill treats them as process groups.
    if (!owner || owner->pid <= 0) continue;
    if (mine && !mine(owner->target)) continue;
    // The process is gone only when the system says so; one we may not signal still runs.
    if (::kill(static_cast<pid_t>(owner->pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    // Only regular files are removed; lstat-style checking means a link in a temporary's place is
    // left alone.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // Failed unlinks are not counted.
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool path_holds_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

Status write_text_atomic(const fs::path& path, std::string_view text, bool flush,
                         std::string_view writer) {
  if (path_holds_nul(path)) return CommandError::other(std::string(kNulInPathText));
  std::string name = path.filename().native();
  // An empty file name comes from a path ending in a separator.
  if (name.empty() || name == "." || name == "..") {
    return io_error_text(std::make_error_code(std::errc::is_a_directory));
  }
  fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error_text(ec);
  }
  UniqueFd dir = open_folder(folder);
  if (!dir.valid()) return io_error_text(last_os_error());
  return write_text_atomic_at(dir.get(), name, text, flush, writer);
}

Status write_text_atomic_at(int dir_fd, const std::string& name, std::string_view text,
                            bool flush, std::string_view writer) {
  // A name with "/" is refused so the temporary and the rename stay inside `dir_fd`.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return io_error_text(std::make_error_code(std::errc::is_a_directory));
  }
  // A fresh name each time, created only if nothing (a planted link included) is there. A name
  // taken already (a leftover of an earlier process with our id) moves on to the next one.
  static std::atomic<unsigned long> counter{0};
  std::string temp;
  UniqueFd file;
  // Up to 100 fresh names; any error other than EEXIST stops at once, and the errno of the last
  // openat is reported.
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temp = atomic_temp_path(name, static_cast<long>(::getpid()), ++counter, writer).native();
    // 0666 is narrowed by the process umask, which is what a new target keeps.
    file.reset(::openat(dir_fd, temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid() && errno != EEXIST) break;
  }
  if (!file.valid()) return io_error_text(last_os_error());
  auto give_up = [&] {
    // errno is captured before unlinkat can overwrite it.
    auto ec = last_os_error();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return io_error_text(ec);
  };
  struct stat existing {};
  if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode)) {
    // Best effort: a file the user made private stays private after the replacement.
    (void)::fchmod(file.get(), existing.st_mode & 07777);
  }
  // Without `flush` no fsync is done; the data still reaches the target through the rename.
  if (!write_all(file.get(), text) || (flush && !flush_file(file.get()))) return give_up();
  // close can report a write error deferred by the system, so it is checked before the rename
  // makes the text visible.
  if (file.close() != 0) return give_up();
  if (!rename_in_folder(dir_fd, temp, name)) return give_up();
  // Without `flush` the folder is not synced either.
  if (!flush) return ok_status();
  if (auto ec = sync_folder(dir_fd)) return io_error_text(ec);
  return ok_status();
}

char* ReadBuffer::grow(std::size_t size, std::size_t keep) {
  // Never shrinks; an already large enough buffer is returned as it is, its contents untouched.
  if (size <= capacity_) return bytes_.get();
  // Logs of one dataset differ by a little: room for the next slightly larger one too.
  if (capacity_ > 0) size = std::max(size, capacity_ + capacity_ / 4);
  auto larger = std::make_unique_for_overwrite<char[]>(size);
  if (keep > 0) std::memcpy(larger.get(), bytes_.get(), keep);
  bytes_ = std::move(larger);
  capacity_ = size;
  return bytes_.get();
}

namespace {

// The whole file as it is, UTF-8 or not.
Result<std::string_view> read_bytes_fd(int fd, ReadBuffer& buffer, std::error_code* os_error,
                                       const TextReadOptions& options) {
  auto fail = [&](std::error_code ec) -> Result<std::string_view> {
    if (os_error != nullptr) *os_error = ec;
    return io_error_text(ec);
  };
  auto refuse = [&](std::string text) -> Result<std::string_view> {
    if (os_error != nullptr) *os_error = {};
    return CommandError::other(std::move(text));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error());
  // A directory fails with a system error code; other non-regular files are refused with an empty
  // `os_error`.
  if (S_ISDIR(info.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return refuse(std::string(kNotRegularFileText));
  auto too_large = [&] {
    return refuse("file larger than " + std::to_string(options.max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(info.st_size) > options.max_bytes) return too_large();
  // The size the file has now, then more room if it grows while it is read.
  std::size_t room = static_cast<std::size_t>(info.st_size) + 1;
  char* bytes = buffer.grow(room, 0);
  std::size_t have = 0;
  for (;;) {
    if (have == room) {
      if (have > options.max_bytes) return too_large();
      // Grows by half, at least 64 KiB, capped at max_bytes + 1 so one byte beyond the limit is
      // enough to detect it: 100000 bytes grow to 165536.
      room = static_cast<std::size_t>(std::min<std::uint64_t>(
          have + std::max<std::size_t>(have / 2, 65536), options.max_bytes + 1));
      bytes = buffer.grow(room, have);
    }
    ssize_t n = ::read(fd, bytes + have, room - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > options.max_bytes) return too_large();
  }
  return std::string_view(bytes, have);
}

// Whether `text` may be taken as read: valid UTF-8, or invalid and to be mended.
Status check_utf8(std::string_view text, std::error_code* os_error,
                  const TextReadOptions& options, bool& mend) {
  mend = !is_valid_utf8(text);
  // Invalid text passes only when lossy reading was asked for, and `mend` then tells the caller to
  // mend it.
  if (!mend || options.lossy_utf8) return ok_status();
  if (os_error != nullptr) *os_error = {};
  return CommandError::other(std::string(kInvalidUtf8Text));
}

}  // namespace

Result<std::string_view> read_text_fd(int fd, ReadBuffer& buffer, std::error_code* os_error,
                                      TextReadOptions options) {
  auto read = read_bytes_fd(fd, buffer, os_error, options);
  if (!read) return read;
  bool mend = false;
  if (auto checked = check_utf8(*read, os_error, options, mend); !checked) return checked.error();
  if (!mend) return read;
  // Mended in place: the bytes move to the end of the room and the mended text is written from
  // its start, so the file is held once and its mended text once.
  const std::size_t have = read->size();
  const std::size_t mended = utf8_lossy_size(*read);
  char* bytes = buffer.grow(mended, have);
  // Example: "a\xFFb" is 3 bytes and mends to 5 ("a", EF BF BD, "b"): the room grows to 5, the
  // bytes move to offsets 2..4, and the mended text is written from offset 0.
  std::memmove(bytes + (mended - have), bytes, have);
  utf8_lossy_to(std::string_view(bytes + (mended - have), have), bytes);
  return std::string_view(bytes, mended);
}

namespace {

Result<UniqueFd> open_text_file(const fs::path& path, std::error_code* os_error,
                                const TextReadOptions& options) {
  if (path_holds_nul(path)) {
    if (os_error != nullptr) *os_error = {};
    return CommandError::other(std::string(kNulInPathText));
  }
  // Non-blocking, so opening a FIFO returns at once instead of waiting for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd file(::open(path.c_str(), flags));
  if (!file.valid()) {
    if (os_error != nullptr) *os_error = last_os_error();
    // `os_error` gets the open's errno so read_text_if_exists can tell a missing file apart.
    return io_error_text(last_os_error());
  }
  return file;
}

// The text as a string of its own; mended text is written once, straight into it.
Result<std::string> owned_text(const Result<std::string_view>& read, std::error_code* os_error,
                               const TextReadOptions& options) {
  if (!read) return read.error();
  bool mend = false;
  if (auto checked = check_utf8(*read, os_error, options, mend); !checked) return checked.error();
  return mend ? utf8_lossy(*read) : std::string(*read);
}

}  // namespace

Result<std::string_view> read_text_file(const fs::path& path, ReadBuffer& buffer,
                                        std::error_code* os_error, TextReadOptions options) {
  auto file = open_text_file(path, os_error, options);
  if (!file) return file.error();
  return read_text_fd(file->get(), buffer, os_error, options);
}

Result<std::string> read_text_fd(int fd, std::error_code* os_error, TextReadOptions options) {
  ReadBuffer buffer;
  // A fresh buffer per call: the returned string is owned, and the buffer is freed on return.
  return owned_text(read_bytes_fd(fd, buffer, os_error, options), os_error, options);
}

Result<std::string> read_text_file(const fs::path& path, std::error_code* os_error,
                                   TextReadOptions options) {
  auto file = open_text_file(path, os_error, options);
  if (!file) return file.error();
  ReadBuffer buffer;
  return owned_text(read_bytes_fd(file->get(), buffer, os_error, options), os_error, options);
}

Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
  std::error_code ec;
  // Lossy reading leaves only open, type, size and read failures as errors.
  auto text = read_text_file(path, &ec, {.lossy_utf8 = true});
  if (text) return std::optional<std::string>(std::move(*text));
  // ENOENT also covers a missing parent folder, which counts as not existing too.
  if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return text.error();
}

Status write_file_synced(const fs::path& path, std::string_view bytes) {
  // Uses the default flush = true, so both the file and its folder are synced.
  return write_text_atomic(path, bytes);
}

}  // namespace kvl
