// The interface's named store files in the data folder, and the plain file commands for
// files the user picked anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl {

inline constexpr std::string_view kDefaultLibraryFileName = "kinvale.jsonl";

// 1 to 96 bytes of ASCII letters, digits, "-", "_" and ".", not starting with ".": such a
// name never holds a separator and never climbs out of the data folder.
bool is_valid_store_name(std::string_view name);

// The store file's path in the data folder; "bad store name: <name>" or
// "data dir not initialised" otherwise.
Result<std::filesystem::path> store_path(std::string_view name);

// nullopt when the store file does not exist.
Result<std::optional<std::string>> store_read(std::string_view name);
Status store_write(std::string_view name, std::string_view text);
// A store file that does not exist counts as deleted.
Status store_delete(std::string_view name);

struct FileStat {
  bool exists = false;
  uint64_t size = 0;
  uint64_t mtime = 0;  // milliseconds since 1970-01-01 UTC; 0 before 1970
};
void to_json(ordered_json& j, const FileStat& stat);

// Never fails: a path whose metadata cannot be read does not exist.
FileStat file_stat(const std::filesystem::path& path);
// Fails with the plain text "<path>: <error>".
Result<std::string> file_read(std::string_view path);
Status file_write(std::string_view path, std::string_view text);

// What the user typed for a library file, as an absolute file path: "~" and "~/..." are taken
// from `home`; a folder or a name without extension gets "kinvale.jsonl".
Result<std::string> resolve_library_path(std::string_view raw,
                                         const std::optional<std::filesystem::path>& home);
Result<std::string> resolve_library_path(std::string_view raw);

// The text of the maker's desktop program's "settings.json", or nullopt on any failure.
std::optional<std::string> bwd_settings();

void register_store_commands(Dispatcher& dispatcher);

}  // namespace kvl
