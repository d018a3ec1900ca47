// The GitHub mirror's memory of what both sides held when they last agreed, one state file
// per sync root, dataset, repository, branch and hub folder, and the three file transfers of
// a round: upload a device log, fetch a hub copy, write a fetched or merged text locally.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "github/github_client.h"
#include "lib/atomic_file.h"
#include "lib/digest.h"
#include "lib/result.h"
#include "tavro-sync/root_dir.h"

namespace kvl::ghsync {

struct HubTarget {
  std::string owner;
  std::string repo;
  std::string branch;
  std::string hub_folder;  // "<dir>/<ds>/log" or "<ds>/log"
};

struct Seen {
  Seen() = default;
  Seen(std::string remote_sha, std::string local_hash, std::string failed_sha = {})
      : remote(std::move(remote_sha)), local(std::move(local_hash)), failed(std::move(failed_sha)) {}

  std::string remote;  // blob sha of the hub copy
  std::string local;   // SHA-256 of the local text; empty while both sides never agreed
  // Blob sha of a hub copy that could not be taken (gone, not base64 or UTF-8, too large): it
  // is not fetched again until the hub copy changes. Written only when not empty.
  std::string failed;
  // For another device's log that is not here: a digest of the hub copy's blob sha and the
  // stamps of that device's lines in the relayed log, once the hub copy held every one it must.
  // Until either changes the copy is not fetched to carry them. Written only when not empty.
  std::string bridged;
  bool agreed() const { return !local.empty(); }
  bool operator==(const Seen&) const = default;
};

// By file name, in byte order.
using HubState = std::map<std::string, Seen>;

// "<root>\n<ds>\n<owner>/<repo>@<branch>\n<hub folder>", with the dataset as given.
std::string hub_state_key(const std::filesystem::path& root, std::string_view ds,
                          const HubTarget& target);
// <data dir>/tavro-gh/<first 16 hex digits of the key's SHA-256>.json
std::filesystem::path hub_state_path(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& root, std::string_view ds,
                                     const HubTarget& target);

// Compact JSON, {"name":{"remote":…,"local":…[,"failed":…][,"bridged":…]},…}; "{}" when empty.
std::string hub_state_text(const HubState& state);
// Any problem reads as an empty state: nothing of a partly readable file is kept.
HubState parse_hub_state(std::string_view text);
HubState load_hub_state(const std::filesystem::path& path);
// Written straight over the file; answers whether the whole state was written.
bool save_hub_state(const std::filesystem::path& path, const HubState& state);

// "<hub folder without its trailing /log steps> log <name>".
std::string commit_message(std::string_view hub_folder, std::string_view name);

// The new blob sha; an empty `sha` creates the file.
Result<std::string> upload_device_log(const HubTarget& target, std::string_view name,
                                      std::string_view text, std::string_view sha);

// The hub copy; `exists` is false when it has gone since the listing.
Result<github::RemoteFile> fetch_remote_file(const HubTarget& target, std::string_view name);

// "file larger than <max> bytes: <name>": a log no device could read whole, which written or
// sent would fail every read of the dataset.
CommandError log_too_large(std::string_view name, std::uint64_t max_log_bytes);

// Replaces the log file `name` of the open log folder with `text` under the log's path lock,
// flushed before the rename. Lines that reached the file since the round read it
// (`read_before`, nullopt when it was absent) and that `text` lacks are kept after it. Answers
// the text written. `writer`: this device's id, put in the temporary file's name (see
// write_text_atomic). A text that would end larger than `max_log_bytes` is not written
// (log_too_large).
Result<std::string> write_jsonl_atomic(const sync::RootFolder& folder, const std::string& name,
                                       std::string_view text,
                                       const std::optional<std::string>& read_before,
                                       std::string_view writer = {},
                                       std::uint64_t max_log_bytes = kMaxTextFileBytes);

}  // namespace kvl::ghsync
