// One GitHub mirror round: the log folder of a dataset and its hub folder in a repository are
// brought into step. This device's own log is authoritative for it; every other log follows
// the hub, and a log changed on both sides since they last agreed is merged line by line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ghsync/hub_state.h"
#include "lib/json.h"
#include "lib/result.h"
#include "tavro-sync/context.h"

namespace kvl::ghsync {

struct HubSyncResult {
  std::uint64_t up = 0;     // uploads GitHub accepted, and every merged upload sent
  std::uint64_t down = 0;   // local log files written
  std::uint64_t files = 0;  // names in the union of the listing and the local logs
  std::uint64_t retry = 0;  // transfers passed over after a conflict
  // Names passed over for the round because of the entry itself (a name no file or hub path
  // may have, a hub copy that is gone, not base64 or UTF-8, or too large, a link or special
  // file in its place); in the answer only when there are some.
  std::vector<std::string> skipped;
  bool operator==(const HubSyncResult&) const = default;
};
void to_json(ordered_json& j, const HubSyncResult& r);

// GitHub's contents listing shows at most this many entries of a folder. A listing that long
// may have been cut, and a cut one would read the hub as holding only its first names: it is
// refused.
inline constexpr std::size_t kHubListingEntriesShown = 1000;
// Longest listed name taken: a local file name has room for 255 bytes, and its temporary
// file's suffix needs some of them.
inline constexpr std::size_t kMaxHubNameBytes = 200;
// No transfer starts after this much of a round has passed; the next round goes on from the
// state saved.
inline constexpr std::chrono::milliseconds kHubRoundTimeLimit{120000};

enum class HubAction { Skip, Upload, Download, Merge };

// What the round knows of one name.
struct HubFacts {
  std::optional<std::string> hash;    // SHA-256 of the local text; nullopt: no local file
  std::optional<std::string> remote;  // the listing's blob sha; nullopt: not in the hub
  std::optional<Seen> seen;
  bool own = false;
};
HubAction decide_hub_action(const HubFacts& facts);

// Local log files that take part: more than 6 bytes, ending in ".jsonl", only ASCII letters,
// digits, "-", "_" and ".", not starting with ".".
bool hub_local_name_ok(std::string_view name);

// A listed name that may become a local file name: not empty, ".", "..", and without "/",
// "\" or NUL.
bool hub_name_safe(std::string_view name);

// The (name, sha) pairs of the file entries of a contents listing, in listing order.
std::vector<std::pair<std::string, std::string>> contents_file_names(const json& listing);

// A name of the round that can be both a local file name and a file of the hub folder: safe,
// not starting with "." (never a device's log: the folder synchroniser keeps its own files
// so), at most kMaxHubNameBytes long, and a path GitHub takes.
bool hub_name_usable(std::string_view hub_folder, std::string_view name);

struct HubRoundInputs {
  HubTarget target;
  std::filesystem::path root;        // the sync root; every local file is reached from it
  std::filesystem::path log_folder;  // below root
  std::string own_file;  // "<device id>.jsonl"
  std::filesystem::path state_path;
  std::chrono::milliseconds time_limit = kHubRoundTimeLimit;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

Result<HubSyncResult> github_sync_body(const HubRoundInputs& inputs);

// The preparation of the command: context, dataset check, names, device, state path.
Result<HubSyncResult> tavsync_gh(const sync::DeviceEnv& device, std::string_view root,
                                 std::string_view ds, std::string_view owner,
                                 std::string_view repo, std::string_view branch,
                                 std::string_view dir);

}  // namespace kvl::ghsync
