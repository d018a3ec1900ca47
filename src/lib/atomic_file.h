// Whole-file reads and replacements that a crash cannot tear.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.h"

namespace kvl {

// Replaces the file's whole content: creates missing parent folders, writes the text to a
// temporary file beside the target (settings.json -> settings.json.tmp, notes ->
// notes.x.tmp), flushes it to the disk, renames it over the target and flushes the folder.
// After a crash the target holds the old or the new text, never an empty or partial one.
// An existing target's permission bits are kept.
Status write_text_atomic(const std::filesystem::path& path, std::string_view text);

// The temporary file write_text_atomic writes first.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// The extension of a file name: the part after its last "."; none for ".." and for a name
// whose only "." is its first character. "a." has the empty extension.
std::optional<std::string> file_name_extension(const std::filesystem::path& path);

// Reads a whole file as UTF-8 text. Fails with the system's text ("No such file or directory
// (os error 2)") or, for content that is not UTF-8, "stream did not contain valid UTF-8".
// `os_error` receives the system's code (empty for content that is not UTF-8).
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::error_code* os_error = nullptr);

}  // namespace kvl
