// Whole-file reads and replacements that a crash cannot tear.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.h"

namespace kvl {

// Replaces the file's whole content: creates missing parent folders, writes the text to a
// new temporary file beside the target (settings.json -> settings.json.<pid>.<n>.tmp, notes
// -> notes.x.<pid>.<n>.tmp), flushes it to the disk, renames it over the target and flushes
// the folder. After a crash the target holds the old or the new text, never an empty or
// partial one; two processes writing one file never share a temporary file. An existing
// target's permission bits are kept. Without `flush` a reader still never sees a partial
// text, but after a power cut the target may be empty: for state that can be rebuilt.
// A `writer` tag (a device id) goes into the temporary name before the process id, so that
// a folder shared between machines tells whose leftover a temporary file is.
Status write_text_atomic(const std::filesystem::path& path, std::string_view text,
                         bool flush = true, std::string_view writer = {});

// write_text_atomic for the file `name` of the open folder `dir_fd`: the temporary file is
// made and renamed within that folder, whatever happens to the folder's path meanwhile.
Status write_text_atomic_at(int dir_fd, const std::string& name, std::string_view text,
                            bool flush = true, std::string_view writer = {});

// The temporary file write_text_atomic creates for its `counter`-th write in process `pid`:
// "<name>.<pid>.<counter>.tmp", or "<name>.<writer>.<pid>.<counter>.tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& path, long pid,
                                       unsigned long counter, std::string_view writer = {});

// Removes the temporary files in `folder` that a process which no longer runs left behind
// (killed between writing and renaming). Answers how many were removed.
int sweep_stale_temp_files(const std::filesystem::path& folder);
// The same in the open folder `dir_fd` for the temporary files whose name before
// ".<pid>.<n>.tmp" `mine` accepts (all when empty), never following a link in their place.
int sweep_stale_temp_files_at(int dir_fd, const std::function<bool(std::string_view)>& mine);

inline constexpr std::string_view kNulInPathText = "path holds a NUL character";

// A path that the system would cut short at its first NUL byte.
bool path_holds_nul(const std::filesystem::path& path);

// The extension of a file name: the part after its last "."; none for ".." and for a name
// whose only "." is its first character. "a." has the empty extension.
std::optional<std::string> file_name_extension(const std::filesystem::path& path);

// Far above any library, cache or export; a device such as /dev/zero never ends.
inline constexpr std::uint64_t kMaxTextFileBytes = 256ull * 1024 * 1024;

struct TextReadOptions {
  bool follow_links = true;  // false: a symbolic link in the file's place is refused
  std::uint64_t max_bytes = kMaxTextFileBytes;
  bool lossy_utf8 = false;  // true: invalid UTF-8 becomes U+FFFD instead of failing
};

// Reads a whole regular file as UTF-8 text. Fails with the system's text ("No such file or
// directory (os error 2)"), "not a regular file" (a FIFO or a device, which would block or
// never end), "file larger than N bytes", or, for content that is not UTF-8, "stream did not
// contain valid UTF-8". `os_error` receives the system's code (empty for the others).
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";
inline constexpr std::string_view kNotRegularFileText = "not a regular file";
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::error_code* os_error = nullptr,
                                   TextReadOptions options = {});
// The same for a file already open for reading (`follow_links` plays no part).
Result<std::string> read_text_fd(int fd, std::error_code* os_error = nullptr,
                                 TextReadOptions options = {});

// Room for whole-file reads, kept from one read to the next and never zero-filled: reading
// several large logs through one buffer costs one allocation instead of a fresh zero-filled
// mapping per file.
class ReadBuffer {
 public:
  // Room for at least `size` bytes, keeping the first `keep` bytes.
  char* grow(std::size_t size, std::size_t keep);
  char* data() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// read_text_file into `buffer`: the text stays valid until the buffer's next read.
Result<std::string_view> read_text_file(const std::filesystem::path& path, ReadBuffer& buffer,
                                        std::error_code* os_error = nullptr,
                                        TextReadOptions options = {});
// The same from a descriptor opened for reading (O_NONBLOCK, so a FIFO never waits); the
// descriptor stays open.
Result<std::string_view> read_text_fd(int fd, ReadBuffer& buffer,
                                      std::error_code* os_error = nullptr,
                                      TextReadOptions options = {});

// Reads a whole file as text, telling a missing file apart: nullopt when it does not exist,
// the system's error text for any other failure. Invalid UTF-8 becomes U+FFFD; a byte-order
// mark is kept.
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path);

// write_text_atomic for the sync store's files: the target afterwards holds exactly `bytes`,
// flushed to the disk, or still its old content.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kvl
