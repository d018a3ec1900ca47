// One GitHub mirror round: the log folder of a dataset and its hub folder in a repository are
// brought into step. Only device logs travel. This device's own log is authoritative for it.
// Another device's log is written here only by its owner (through a folder synchroniser): the
// lines its hub copy brings go to this device's relayed log, and a log changed on both sides
// since they last agreed goes up as the line-union of both. The lines the relayed log holds of
// devices whose logs are not here go up to those devices' hub copies, so that a device on the
// relay and the hub carries each side's edits to the other.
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
#include "lib/atomic_file.h"
#include "lib/json.h"
#include "lib/result.h"
#include "tavro-sync/context.h"
#include "tavro-sync/hlc.h"

namespace kvl::ghsync {

struct HubSyncResult {
  std::uint64_t up = 0;     // uploads GitHub accepted, and every merged upload sent
  std::uint64_t down = 0;   // local log files written or added to
  std::uint64_t files = 0;  // device logs in the union of the listing and the local folder
  std::uint64_t retry = 0;  // transfers passed over after a conflict
  // Names passed over for the round, each once: hub files that are no device log (never
  // fetched), and logs whose entry is at fault (a hub copy that is gone, not base64 or UTF-8,
  // a log or merge too large to read, a link or special file in its place); in the answer
  // only when there are some.
  std::vector<std::string> skipped;
  bool operator==(const HubSyncResult&) const = default;
};
void to_json(ordered_json& j, const HubSyncResult& r);

// GitHub's contents listing shows at most this many entries of a folder. A listing that long
// may have been cut, and a cut one would read the hub as holding only its first names: it is
// refused.
inline constexpr std::size_t kHubListingEntriesShown = 1000;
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

// The (name, sha) pairs of the file entries of a contents listing, in listing order.
std::vector<std::pair<std::string, std::string>> contents_file_names(const json& listing);

struct HubRoundInputs {
  HubTarget target;
  std::filesystem::path root;        // the sync root; every local file is reached from it
  std::filesystem::path log_folder;  // below root
  std::string own_file;  // "<device id>.jsonl"
  std::filesystem::path state_path;
  std::chrono::milliseconds time_limit = kHubRoundTimeLimit;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Wall-clock time, against which a stamp too far ahead for any real clock is a bad line.
  std::function<std::int64_t()> wall_ms = sync::system_now_ms;
  // What the store reads of one log: no larger log is read, written or sent.
  std::uint64_t max_log_bytes = kMaxTextFileBytes;
  // The dataset as a log header names it, for the relayed log that keeps what the hub brings
  // of other devices' logs.
  std::string dotted_ds = {};
  // Lifts this device's clock past a stamp of its own that the round appended to its log.
  std::function<void(std::string_view greatest)> follow_stamp = {};
};

Result<HubSyncResult> github_sync_body(const HubRoundInputs& inputs);

// The preparation of the command: context, dataset check, names, device, state path.
Result<HubSyncResult> tavsync_gh(const sync::DeviceEnv& device, std::string_view root,
                                 std::string_view ds, std::string_view owner,
                                 std::string_view repo, std::string_view branch,
                                 std::string_view dir);

}  // namespace kvl::ghsync
