/*
 * Stores, per file name, the blob sha and local hash that the GitHub mirror last saw agree, and
 * carries one log through a round: upload, fetch, and a locked local rewrite that keeps lines
 * landed in the meantime. The state file is read by StateReader, a SAX handler that builds
 * HubState directly and rejects the whole file on any shape it does not accept, so parse_hub_state
 * answers either every entry or none. hub_state_text writes the object form that StateReader reads
 * back. Each state file is named by hub_state_path, which hashes hub_state_key.
 */
#include "ghsync/hub_state.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "ghsync/line_union.h"
#include "lib/atomic_file.h"
#include "lib/json.h"
#include "lib/path_lock.h"
#include "relay/apply.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;

// Reads the state file's JSON straight into entries, so that a repeated "remote" or "local"
// inside one entry is seen (a tree reader would keep only the last) and nothing is copied.
class StateReader {
 public:
  // Filled as each entry closes; it means something only when sax_parse answered true.
  HubState state;

  // Every non-string value goes through scalar(), which decides from its position whether it is
  // allowed.
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const std::string&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool string(std::string& value) {
    // Array form of an entry, ["<remote>", "<local>"]; a third string fails the parse.
    if (depth_ == 2 && in_array_) {
      if (++array_items_ == 1) entry_.remote = value;
      if (array_items_ == 2) entry_.local = value;
      return array_items_ <= 2;
    }
    // Optional members; when one is repeated, its last value is kept.
    if (depth_ == 2 && !in_array_ && (key_ == "failed" || key_ == "bridged")) {
      (key_ == "failed" ? entry_.failed : entry_.bridged) = value;
      return true;
    }
    // A repeated remote or local member fails the parse instead of overwriting the first value.
    if (depth_ == 2 && (key_ == "remote" || key_ == "local")) {
      bool& had = key_ == "remote" ? has_remote_ : has_local_;
      if (had) return false;
      had = true;
      (key_ == "remote" ? entry_.remote : entry_.local) = value;
      return true;
    }
    // Any other string is an extra member and is allowed like other scalars.
    return scalar();
  }
  // Keys at depth 1 name files, and keys at depth 2 name an entry's members; deeper keys are
  // ignored.
  bool key(std::string& value) {
    if (depth_ == 1) name_ = value;
    if (depth_ == 2) key_ = value;
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  // Other values are allowed only as (or inside) an entry's extra members.
  bool scalar() const {
    // At depth 3 and below a value is inside an extra member. At depth 0 or 1 a bare value means a
    // malformed file, and inside an array entry or as remote or local, only strings are accepted.
    if (depth_ > 2) return true;
    return depth_ == 2 && !in_array_ && key_ != "remote" && key_ != "local";
  }
  bool open(bool array) {
    ++depth_;
    // The top level must be an object, so a file that holds an array is rejected.
    if (depth_ == 1) return !array;
    // Each entry starts from nothing, so no member of an earlier entry carries over.
    if (depth_ == 2) {
      in_array_ = array;
      array_items_ = 0;
      has_remote_ = has_local_ = false;
      entry_ = {};
      key_.clear();
      return true;
    }
    // Deeper containers are only allowed as the value of an extra member of an entry.
    return depth_ > 3 || (!in_array_ && key_ != "remote" && key_ != "local");
  }
  bool close() {
    if (depth_ == 2) {
      // For example {"a":{"remote":"x"}} lacks local and the array ["x"] has one item; either one
      // empties the whole state.
      bool complete = in_array_ ? array_items_ == 2 : has_remote_ && has_local_;
      if (!complete) return false;
      // When a file name is repeated at the top level, its last entry is kept.
      state[name_] = entry_;
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string name_;
  std::string key_;
  bool in_array_ = false;
  int array_items_ = 0;
  bool has_remote_ = false;
  bool has_local_ = false;
  Seen entry_;
};

}  // namespace

std::string hub_state_key(const fs::path& root, std::string_view ds, const HubTarget& target) {
  return root.string() + "\n" + std::string(ds) + "\n" + target.owner + "/" + target.repo + "@" +
         target.branch + "\n" + target.hub_folder;
}

fs::path hub_state_path(const fs::path& data_dir, const fs::path& root, std::string_view ds,
                        const HubTarget& target) {
  // Only the first 16 hex digits of the key's SHA-256 name the file, so each root, dataset, target
  // and hub folder gets its own file unless the short hashes collide.
  return data_dir / relay::kHubStateFolderName / (sha256_hex(hub_state_key(root, ds, target)).substr(0, 16) + ".json");
}

std::string hub_state_text(const HubState& state) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, seen] : state) {
    out[name] = ordered_json{{"remote", seen.remote}, {"local", seen.local}};
    // Empty failed and bridged members are left out; the reader treats an absent member as empty.
    if (!seen.failed.empty()) out[name]["failed"] = seen.failed;
    if (!seen.bridged.empty()) out[name]["bridged"] = seen.bridged;
  }
  return dump_json(out);
}

HubState parse_hub_state(std::string_view text) {
  StateReader reader;
  bool ok = false;
  try {
    // Both a false answer and an exception thrown by the JSON library count as a failed parse.
    ok = json::sax_parse(text, &reader);
  } catch (const json::exception&) {
    ok = false;
  }
  return ok ? std::move(reader.state) : HubState{};
}

HubState load_hub_state(const fs::path& path) {
  auto text = read_text_file(path);
  // A missing or unreadable file gives an empty state, the same as a first round.
  return text ? parse_hub_state(*text) : HubState{};
}

bool save_hub_state(const fs::path& path, const HubState& state) {
  std::error_code ec;
  // A failure to create the folder is not reported here; the open then fails, and the answer is
  // false.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << hub_state_text(state);
  out.close();
  return !out.fail();
}

std::string commit_message(std::string_view hub_folder, std::string_view name) {
  while (hub_folder.ends_with("/log")) hub_folder.remove_suffix(4);
  return std::string(hub_folder) + " log " + std::string(name);
}

Result<std::string> upload_device_log(const HubTarget& target, std::string_view name,
                                      std::string_view text, std::string_view sha) {
  return github::github_put_file(target.owner, target.repo, target.branch,
                                 target.hub_folder + "/" + std::string(name), text, sha,
                                 commit_message(target.hub_folder, name));
}

Result<github::RemoteFile> fetch_remote_file(const HubTarget& target, std::string_view name) {
  return github::github_get_file(target.owner, target.repo, target.branch,
                                 target.hub_folder + "/" + std::string(name));
}

CommandError log_too_large(std::string_view name, std::uint64_t max_log_bytes) {
  return CommandError::other(std::string(github::kFileTooLargePrefix) +
                             std::to_string(max_log_bytes) + " bytes: " + std::string(name));
}

Result<std::string> write_jsonl_atomic(const sync::RootFolder& folder, const std::string& name,
                                       std::string_view text,
                                       const std::optional<std::string>& read_before,
                                       std::string_view writer, std::uint64_t max_log_bytes) {
  // The relay appends to other devices' logs under the same lock.
  PathLock lock(folder.file_path(name));
  // The log folder is shared: a link planted under the name would lead the re-read to a
  // private file, whose lines would then be written into the log, and a FIFO would block it.
  if (auto info = sync::stat_root_entry(folder, name); info && !S_ISREG(info->st_mode)) {
    return CommandError::other(name + ": not a regular file (a link or special file), left alone");
  }
  // Stays empty when the file is absent, and the text is then written as given, with no merge.
  std::optional<std::string> now;
  auto file = sync::open_root_file_for_read(folder, name);
  if (!file) return CommandError::other(name + ": " + file.error().message);
  if (file->has_value()) {
    // With lossy_utf8 set, invalid UTF-8 in the current file does not fail the read.
    auto read = read_text_fd((*file)->get(), nullptr, {.lossy_utf8 = true});
    if (!read) return CommandError::other(name + ": " + read.error().message);
    now = std::move(*read);
  }
  // Lines that another writer appended after the round's read are carried over. An absent
  // read_before counts as empty text, so every line of the file then counts as new.
  std::string written =
      now ? with_landed_lines(text, read_before.value_or(""), *now) : std::string(text);
  // Checked after the merge, since landed lines can push the text over the limit.
  if (written.size() > max_log_bytes) return log_too_large(name, max_log_bytes);
  if (auto saved = sync::replace_root_file(folder, name, written, writer); !saved) {
    return saved.error();
  }
  return written;
}

}  // namespace kvl::ghsync
