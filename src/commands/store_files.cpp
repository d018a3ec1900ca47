/*
 * Backs the page's file commands. Named store files live in the data folder under names that
 * is_valid_store_name accepts, and every store operation resolves its name through store_path
 * first, so a bad name or a missing data folder fails before any disk access. file_stat, file_read
 * and file_write instead take any path the user gave. Writes go through write_text_atomic, and
 * store reads do not follow links. register_store_commands maps each command name to one of these
 * functions and turns results into Answers; a missing store file or settings file is answered as
 * null.
 */
#include "commands/store_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/atomic_file.h"
#include "lib/data_dir.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "platform/folders.h"

namespace kvl {
namespace fs = std::filesystem;

bool is_valid_store_name(std::string_view name) {
  // A leading dot keeps out ".", ".." and hidden names. With no "/" among the allowed bytes, an
  // accepted name can only ever be one entry directly inside the data folder.
  if (name.empty() || name.size() > 96 || name.front() == '.') return false;
  for (char c : name) {
    // The ASCII ranges are checked by hand rather than with isalnum, so the locale cannot widen
    // the accepted set.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

Result<fs::path> store_path(std::string_view name) {
  if (!is_valid_store_name(name)) {
    return CommandError::other("bad store name: " + std::string(name));
  }
  auto dir = data_dir();
  if (!dir) return dir.error();
  return *dir / std::string(name);
}

Result<std::optional<std::string>> store_read(std::string_view name) {
  auto path = store_path(name);
  if (!path) return path.error();
  std::error_code os_error;
  // A store name is ours: a link in its place was planted, and is not followed.
  auto text = read_text_file(*path, &os_error, {.follow_links = false});
  if (!text) {
    // Only a missing file becomes an empty optional, which is answered as null. Any other error, a
    // link in the name's place included, stays a failure, so the page can tell a new store from an
    // unreadable one.
    if (os_error == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return text.error();
  }
  return std::optional<std::string>(std::move(text).value());
}

Status store_write(std::string_view name, std::string_view text) {
  auto path = store_path(name);
  if (!path) return path.error();
  return write_text_atomic(*path, text);
}

Status store_delete(std::string_view name) {
  auto path = store_path(name);
  if (!path) return path.error();
  // unlink removes a link found at the name itself, never its target. ENOENT counts as success, so
  // deleting twice is not an error.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return io_error_text({errno, std::system_category()});
  }
  return ok_status();
}

void to_json(ordered_json& j, const FileStat& stat) {
  j = ordered_json::object();
  j["exists"] = stat.exists;
  j["size"] = stat.size;
  j["mtime"] = stat.mtime;
}

FileStat file_stat(const fs::path& path) {
  // An embedded NUL would cut c_str short and stat a different path, so such a path counts as
  // absent.
  if (path_holds_nul(path)) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  FileStat result{.exists = true, .size = static_cast<uint64_t>(info.st_size), .mtime = 0};
  // Example: tv_sec 2 and tv_nsec 750000000 give 2*1000 + 750 = 2750 ms. A negative tv_sec leaves
  // mtime at 0.
  if (info.st_mtim.tv_sec >= 0) {
    result.mtime = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 +
                   static_cast<uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  }
  return result;
}

Result<std::string> file_read(std::string_view path) {
  auto text = read_text_file(fs::path(std::string(path)));
  if (!text) return CommandError::other(std::string(path) + ": " + text.error().message);
  return text;
}

Status file_write(std::string_view path, std::string_view text) {
  return write_text_atomic(fs::path(std::string(path)), text);
}

Result<std::string> resolve_library_path(std::string_view raw,
                                         const std::optional<fs::path>& home) {
  std::string_view text = trim_unicode_space(raw);
  // The input is checked after Unicode trimming, so input made only of spaces is also refused as
  // empty.
  if (text.empty()) return CommandError::other("경로가 비어 있습니다");
  if (text.find('\0') != std::string_view::npos) {
    return CommandError::other(std::string(kNulInPathText));
  }
  fs::path path;
  // Only "~" and "~/..." expand. "~user/..." stays as typed and then fails the absolute-path check
  // below.
  if (text == "~" || text.starts_with("~/")) {
    if (!home) return CommandError::other("home dir unknown");
    path = text == "~" ? *home : *home / std::string(text.substr(2));
  } else {
    path = std::string(text);
  }
  if (!path.is_absolute()) return CommandError::other("절대 경로(또는 ~/…)를 입력하세요");
  std::error_code ec;
  // A folder, or a name without an extension, gets the default file name: "/m/lib" becomes
  // "/m/lib/kinvale.jsonl", while "/m/lib.jsonl" is kept. is_directory errors go to ec, so a path
  // that does not exist yet still resolves.
  if (fs::is_directory(path, ec) || !file_name_extension(path)) {
    path /= std::string(kDefaultLibraryFileName);
  }
  // The native bytes go through utf8_lossy, so the answer is text even when the path is not valid
  // UTF-8.
  return utf8_lossy(path.native());
}

Result<std::string> resolve_library_path(std::string_view raw) {
  auto folders = platform::known_folders();
  // When the known folders cannot be found, home is empty, so only absolute input can succeed.
  return resolve_library_path(raw, folders ? std::optional(folders->home) : std::nullopt);
}

std::optional<std::string> bwd_settings() {
  auto folders = platform::known_folders();
  if (!folders) return std::nullopt;
  // The file lives in a fixed folder under the platform data folder. Failing to find the folders
  // or to read the file both give nullopt.
  auto text = read_text_file(folders->data / "com.brindlewood.desktop" / "settings.json");
  if (!text) return std::nullopt;
  return std::move(text).value();
}

namespace {

Answer text_or_null(const std::optional<std::string>& text) {
  return text ? Answer::value(ordered_json(*text)) : Answer::null();
}

}  // namespace

void register_store_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("store_read", [](const Args& args, AppHost&) {
    auto text = store_read(args.str("name"));
    // Errors become failures here, while a store file that does not exist becomes null through
    // text_or_null.
    if (!text) return Answer::failure(text.error());
    return text_or_null(*text);
  });
  dispatcher.set_handler("store_write", [](const Args& args, AppHost&) {
    return Answer::from(store_write(args.str("name"), args.str("text")));
  });
  dispatcher.set_handler("store_delete", [](const Args& args, AppHost&) {
    return Answer::from(store_delete(args.str("name")));
  });
  dispatcher.set_handler("resolve_library_path", [](const Args& args, AppHost&) {
    return Answer::from(resolve_library_path(args.str("raw")));
  });
  dispatcher.set_handler("file_stat", [](const Args& args, AppHost&) {
    // file_stat cannot fail, so this command always answers with an object holding exists, size
    // and mtime.
    ordered_json j = file_stat(fs::path(args.str("path")));
    return Answer::value(j);
  });
  dispatcher.set_handler("file_read", [](const Args& args, AppHost&) {
    auto text = file_read(args.str("path"));
    // Only the message is passed on; file_read has already prefixed it with the path.
    if (!text) return Answer::error(text.error().message);
    return Answer::value(ordered_json(*text));
  });
  dispatcher.set_handler("file_write", [](const Args& args, AppHost&) {
    return Answer::from(file_write(args.str("path"), args.str("text")));
  });
  dispatcher.set_handler("bwd_settings",
                         [](const Args&, AppHost&) { return text_or_null(bwd_settings()); });
}

}  // namespace kvl
