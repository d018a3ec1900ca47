#include "tavro-sync/root_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/atomic_file.h"
#include "lib/file_faults.h"
#include "lib/text.h"
#include "tavro-sync/log_files.h"

namespace kvl::sync {
namespace fs = std::filesystem;
namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

CommandError named(std::string_view text, const fs::path& path) {
  return CommandError::other(std::string(text) + ": " + utf8_lossy(path.native()));
}

// Why `name` of the open folder could not be opened as a folder, judged without following it.
CommandError not_openable_folder(int parent_fd, std::string_view name, const fs::path& path,
                                 std::error_code open_error) {
  struct stat info {};
  if (::fstatat(parent_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return io_error_text(open_error);
  }
  if (S_ISLNK(info.st_mode)) return named(kLinkedFolderText, path);
  if (S_ISDIR(info.st_mode)) return io_error_text(open_error);
  // A plain file is named like a FIFO: the system's own text does not say which one.
  return named(kNotFolderText, path);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// The folders on the way to a root need only be passed through: one the user may search but
// not list (mode 0711, another user's home) must not stop the walk.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// One step down: `name` of the open folder `parent_fd`, never through a link.
Result<std::optional<UniqueFd>> step_into(int parent_fd, std::string_view name,
                                          const fs::path& path, bool create) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return named(kNotFolderText, path);
  }
  const std::string component(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::openat(parent_fd, component.c_str(), kFolderFlags | O_NOFOLLOW));
    if (fd.valid()) return std::optional<UniqueFd>(std::move(fd));
    const std::error_code error = last_os_error();
    if (error != std::errc::no_such_file_or_directory) {
      return not_openable_folder(parent_fd, component, path, error);
    }
    if (!create) return std::optional<UniqueFd>();
    // Another writer may make it first; the next open takes whichever stands.
    if (::mkdirat(parent_fd, component.c_str(), 0777) != 0 && errno != EEXIST) {
      return io_error_text(last_os_error());
    }
  }
  return io_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
}

// The components of `folder` below `root`; nullopt when it does not lie there.
std::optional<std::vector<std::string>> components_below(const fs::path& root,
                                                         const fs::path& folder) {
  auto parts = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
      if (part.empty() || part == "." || part == "/") continue;
      out.push_back(part.native());
    }
    return out;
  };
  if (root.is_absolute() != folder.is_absolute()) return std::nullopt;
  std::vector<std::string> root_parts = parts(root);
  std::vector<std::string> folder_parts = parts(folder);
  if (folder_parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), folder_parts.begin())) {
    return std::nullopt;
  }
  folder_parts.erase(folder_parts.begin(), folder_parts.begin() + root_parts.size());
  return folder_parts;
}

// The root as the user spelled it, opened one component at a time. Its links are followed (the
// user chose them) and ".." goes to the parent of the folder reached, as the system resolves
// it; a ".." after a missing component cancels it, so "x/../R" never makes a folder "x".
// Missing folders are made only at the end of the walk, when `create` is set. Only the root
// itself is opened for reading.
Result<std::optional<UniqueFd>> open_root_itself(const fs::path& root, bool create) {
  const bool absolute = root.native().starts_with('/');
  UniqueFd current(::open(absolute ? "/" : ".", kPassFlags));
  if (!current.valid()) return io_error_text(last_os_error());
  fs::path reached = absolute ? fs::path("/") : fs::path();
  std::vector<std::string> missing;
  for (const fs::path& part : root) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == "/") continue;
    if (!missing.empty()) {
      if (name == "..") {
        missing.pop_back();
      } else {
        missing.push_back(name);
      }
      continue;
    }
    reached /= name;
    UniqueFd next(::openat(current.get(), name.c_str(), kPassFlags));
    if (next.valid()) {
      current = std::move(next);
      continue;
    }
    const std::error_code error = last_os_error();
    if (error == std::errc::no_such_file_or_directory && name != "..") {
      missing.push_back(name);
      continue;
    }
    // A plain file, a FIFO or a link to either stands where a folder should be.
    if (error == std::errc::not_a_directory) return named(kNotFolderText, reached);
    return io_error_text(error);
  }
  if (!missing.empty() && !create) return std::optional<UniqueFd>();
  for (const std::string& name : missing) {
    reached /= name;
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return io_error_text(last_os_error());
    }
    UniqueFd next(::openat(current.get(), name.c_str(), kPassFlags));
    if (!next.valid()) {
      const std::error_code error = last_os_error();
      if (error == std::errc::not_a_directory) return named(kNotFolderText, reached);
      return io_error_text(error);
    }
    current = std::move(next);
  }
  // The folder reached, opened again for reading: the root is listed and written below.
  UniqueFd opened(::openat(current.get(), ".", kFolderFlags));
  if (!opened.valid()) return io_error_text(last_os_error());
  return std::optional<UniqueFd>(std::move(opened));
}

}  // namespace

Result<std::optional<RootFolder>> open_root_folder(const fs::path& root, const fs::path& folder,
                                                   bool create) {
  if (path_holds_nul(root) || path_holds_nul(folder)) {
    return CommandError::other(std::string(kNulInPathText));
  }
  auto below = components_below(root, folder);
  if (!below) return named(kNotFolderText, folder);
  auto opened = open_root_itself(root, create);
  if (!opened) return opened.error();
  if (!opened->has_value()) return std::optional<RootFolder>();
  RootFolder current{std::move(**opened), root};
  for (const std::string& name : *below) {
    auto next = open_subfolder(current, name, create);
    if (!next || !next->has_value()) return next;
    current = std::move(**next);
  }
  return std::optional<RootFolder>(std::move(current));
}

Result<std::optional<RootFolder>> open_subfolder(const RootFolder& parent, std::string_view name,
                                                 bool create) {
  fs::path path = parent.file_path(name);
  auto fd = step_into(parent.fd.get(), name, path, create);
  if (!fd) return fd.error();
  if (!fd->has_value()) return std::optional<RootFolder>();
  return std::optional<RootFolder>(RootFolder{std::move(**fd), std::move(path)});
}

Result<std::optional<UniqueFd>> open_root_file_for_read(const RootFolder& folder,
                                                        std::string_view name) {
  const std::string file(name);
  UniqueFd fd(::openat(folder.fd.get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<UniqueFd>();
    // ELOOP: a link; ENXIO: a socket.
    if (errno == ELOOP || errno == ENXIO) return not_regular_file_error(folder.file_path(name));
    return io_error_text(last_os_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return io_error_text(last_os_error());
  if (S_ISDIR(info.st_mode)) return io_error_text(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return not_regular_file_error(folder.file_path(name));
  return std::optional<UniqueFd>(std::move(fd));
}

Result<std::optional<std::string_view>> read_root_text(const RootFolder& folder,
                                                      std::string_view name, ReadBuffer& buffer) {
  auto fd = open_root_file_for_read(folder, name);
  if (!fd) return fd.error();
  if (!fd->has_value()) return std::optional<std::string_view>();
  auto text = read_text_fd((*fd)->get(), buffer, nullptr, {.lossy_utf8 = true});
  if (!text) return text.error();
  return std::optional<std::string_view>(*text);
}

Result<std::optional<std::string>> read_root_text(const RootFolder& folder, std::string_view name) {
  auto fd = open_root_file_for_read(folder, name);
  if (!fd) return fd.error();
  if (!fd->has_value()) return std::optional<std::string>();
  // Straight into the string: mended text is made once, not mended and copied again.
  auto text = read_text_fd((*fd)->get(), nullptr, {.lossy_utf8 = true});
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

Status append_root_file(const RootFolder& folder, std::string_view name, std::string_view bytes) {
  const std::string file(name);
  // Never write through a link to a file elsewhere, never wait for a FIFO's reader.
  UniqueFd fd(::openat(folder.fd.get(), file.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd.valid()) {
    // ELOOP: a link; ENXIO: a FIFO without a reader, or a socket.
    if (errno == ELOOP || errno == ENXIO) return not_regular_file_error(folder.file_path(name));
    return io_error_text(last_os_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return io_error_text(last_os_error());
  if (!S_ISREG(info.st_mode)) return not_regular_file_error(folder.file_path(name));
  // Blocking again for the writes: a full pipe is no longer possible on a regular file.
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  Status status = ok_status();
  while (!bytes.empty()) {
    if (auto fault = injected_file_fault(FileStep::Write)) {
      status = io_error_text(fault);
      break;
    }
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = io_error_text(last_os_error());
      break;
    }
    if (n == 0) {
      status = CommandError::other(std::string(kShortWriteText));
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0 && status.ok() && errno != EINTR) status = io_error_text(last_os_error());
  return status;
}

Status replace_root_file(const RootFolder& folder, const std::string& name, std::string_view text,
                         std::string_view writer) {
  return write_text_atomic_at(folder.fd.get(), name, text, /*flush=*/true, writer);
}

std::optional<struct stat> stat_root_entry(const RootFolder& folder, std::string_view name) {
  struct stat info {};
  if (::fstatat(folder.fd.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return info;
}

Result<std::vector<RootEntry>> list_root_folder(const RootFolder& folder) {
  // A descriptor of its own: reading a folder moves its position.
  int listing_fd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return io_error_text(last_os_error());
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    auto error = last_os_error();
    ::close(listing_fd);
    return io_error_text(error);
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{listing};
  std::vector<RootEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return io_error_text(last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      auto info = stat_root_entry(folder, name);
      if (!info) continue;  // removed since it was listed
      type = S_ISDIR(info->st_mode) ? DT_DIR : S_ISLNK(info->st_mode) ? DT_LNK : DT_REG;
    }
    entries.push_back({std::string(name), type == DT_DIR, type == DT_LNK});
  }
  std::sort(entries.begin(), entries.end(),
            [](const RootEntry& a, const RootEntry& b) { return a.name < b.name; });
  return entries;
}

int sweep_own_temp_files(const RootFolder& log_folder, std::string_view own_file) {
  constexpr std::string_view kLog = ".jsonl";
  const std::string_view device =
      own_file.ends_with(kLog) ? own_file.substr(0, own_file.size() - kLog.size()) : "";
  const std::string tag = "." + std::string(device);
  return sweep_stale_temp_files_at(log_folder.fd.get(), [&](std::string_view target) {
    return target == own_file || (!device.empty() && target.ends_with(tag));
  });
}

}  // namespace kvl::sync
