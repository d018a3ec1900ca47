// One GitHub mirror round: the log folder of a dataset and its hub folder in a repository are
// brought into step. This device's own log is authoritative for it; every other log follows
// the hub, and a log changed on both sides since they last agreed is merged line by line.
#pragma once

#include <cstdint>
#include <filesystem>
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
  bool operator==(const HubSyncResult&) const = default;
};
void to_json(ordered_json& j, const HubSyncResult& r);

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

struct HubRoundInputs {
  HubTarget target;
  std::filesystem::path log_folder;
  std::string own_file;  // "<device id>.jsonl"
  std::filesystem::path state_path;
};

Result<HubSyncResult> github_sync_body(const HubRoundInputs& inputs);

// The preparation of the command: context, dataset check, names, device, state path.
Result<HubSyncResult> tavsync_gh(const sync::DeviceEnv& device, std::string_view root,
                                 std::string_view ds, std::string_view owner,
                                 std::string_view repo, std::string_view branch,
                                 std::string_view dir);

}  // namespace kvl::ghsync
