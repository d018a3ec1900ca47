// Files and folders below a sync root, reached one component at a time from the root's own
// descriptor. Every device sharing the root can plant a link or a special file anywhere in
// it: no component is followed as a link, nothing waits on a FIFO, and a link swapped in
// after a check changes nothing, because nothing is looked up by its whole path twice.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/atomic_file.h"
#include "lib/result.h"
#include "lib/unique_fd.h"

namespace kvl::sync {

// An open folder below a sync root, with the path it was reached by (for messages and for
// the in-process path locks).
struct RootFolder {
  UniqueFd fd;
  std::filesystem::path path;
  std::filesystem::path file_path(std::string_view name) const { return path / name; }
};

// Opens `folder`, which lies below `root` (or is the root), from the root down. The root
// itself may be a link: the user chose it. Below it each component must be a real folder:
// a link fails with "folder is a symbolic link: <component>", a plain file, FIFO, socket or
// device with "not a folder: <component>". A missing folder is nullopt, or made (mode 0777
// less the umask) when `create` is set.
Result<std::optional<RootFolder>> open_root_folder(const std::filesystem::path& root,
                                                   const std::filesystem::path& folder,
                                                   bool create);
// The same, one component further down from an open folder.
Result<std::optional<RootFolder>> open_subfolder(const RootFolder& parent, std::string_view name,
                                                 bool create);

// Opens the file `name` of the folder for reading: nullopt when missing; a link, a FIFO, a
// socket or a device fails with not_regular_file_error naming it, without waiting.
Result<std::optional<UniqueFd>> open_root_file_for_read(const RootFolder& folder,
                                                        std::string_view name);

// The text of the file `name` of an open folder (lossy UTF-8, size-capped): nullopt when
// missing; a link or special file fails with not_regular_file_error naming it.
Result<std::optional<std::string>> read_root_text(const RootFolder& folder, std::string_view name);
// The same into `buffer`: the text stays valid until the buffer's next read.
Result<std::optional<std::string_view>> read_root_text(const RootFolder& folder,
                                                      std::string_view name, ReadBuffer& buffer);

// append_file for the file `name` of an open folder.
Status append_root_file(const RootFolder& folder, std::string_view name, std::string_view bytes);

// Replaces the file `name` whole through a temporary file made and renamed within the
// folder, flushed. `writer` (a device id) tags the temporary file's name, so that a sweep of
// that device finds its leftovers.
Status replace_root_file(const RootFolder& folder, const std::string& name, std::string_view text,
                         std::string_view writer);

// The entry `name` as it stands (a link is not followed); nullopt when missing.
std::optional<struct stat> stat_root_entry(const RootFolder& folder, std::string_view name);

struct RootEntry {
  std::string name;
  bool folder = false;
  bool link = false;
};
// The folder's entries but "." and "..", in byte order of their names; each entry's own
// type, never the type of what a link points to.
Result<std::vector<RootEntry>> list_root_folder(const RootFolder& folder);

// Removes the temporary files a killed writer of this device left in the log folder: those
// beside its own log ("<own_file>.<pid>.<n>.tmp") and those it tagged with its id
// ("<name>.<device>.<pid>.<n>.tmp"), never another device's: a write of another machine may
// be in progress there. Answers how many were removed.
int sweep_own_temp_files(const RootFolder& log_folder, std::string_view own_file);

}  // namespace kvl::sync
