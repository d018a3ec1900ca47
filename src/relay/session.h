// One relay command's view of a server address and a dataset, and the small state the relay
// round and the live stream keep between calls for that pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "lib/result.h"
#include "tavro-sync/context.h"
#include "tavro-sync/hlc.h"

namespace kvl::relay {

inline constexpr std::string_view kBadRelayAddressText = "중계 주소는 http(s):// 로 시작해야 합니다";
inline constexpr std::string_view kRelayTokenAccount = "relay";
// In the data folder: one byte of it per state file orders the updates of that file.
inline constexpr std::string_view kRelayStateLockFileName = "tavro-relay.lock";

struct RelaySession {
  std::string base_url;     // trimmed, without trailing "/"; "http://" or "https://"
  std::string relay_token;  // empty: requests go without Authorization
  std::string device_id;
  std::string dotted_ds;    // the dataset as the wire names it ("kvl.library")
  std::filesystem::path root;     // the sync root; every file is reached from it
  std::filesystem::path log_dir;  // below root
  std::filesystem::path state_path;
  // Ids the data folder held before device_id: their unacknowledged lines still go up.
  std::vector<std::string> previous_ids;
  // This device's wall clock, in ms since 1970.
  std::function<std::int64_t()> now_ms = sync::system_now_ms;
};

// Checks, in this order, the sync root, the dataset name and the address, then reads the
// token and this device's id. The error (kind Other) carries the plain text the page shows.
Result<RelaySession> open_relay_session(const sync::DeviceEnv& device, std::string_view root,
                                        std::string_view dataset, std::string_view address);
// For the program's own device.
Result<RelaySession> open_relay_session(std::string_view root, std::string_view dataset,
                                        std::string_view address);

// The address as the session keeps it, or none when it is not an http(s) address.
std::optional<std::string> normalize_relay_address(std::string_view address);

// "relay-" + the first 12 hex digits of SHA-256(address "\n" dataset "\n" root) + ".json": the
// cursor says what one folder holds, so each sync root keeps its own. The root counts as the
// folder it names (links and "." resolved as far as it exists).
std::string relay_state_file_name(std::string_view base_url, std::string_view dataset,
                                  const std::filesystem::path& root);
// The name one state file had for every root: "relay-" + 12 hex digits of SHA-256(address
// "\n" dataset) + ".json". The first root opened with that address and dataset takes it over.
std::string shared_relay_state_file_name(std::string_view base_url, std::string_view dataset);

struct RelayState {
  std::string epoch;
  std::string acked;
  int64_t cursor = 0;
  // How often the cursor was set back to the start: whoever loaded the state before a reset
  // saves no cursor over it.
  uint64_t resets = 0;
  bool operator==(const RelayState&) const = default;
};

// Sets the cursor back to the start and counts the reset.
void reset_relay_cursor(RelayState& state);

// {"epoch":…,"acked":…,"cursor":N}, compact, no line break; "resets" follows once there was one.
std::string relay_state_text(const RelayState& state);
// Any problem (missing, unreadable, not UTF-8, not exactly the three members, an `acked` that
// is neither empty nor a valid stamp) gives the initial state. A "resets" that is not a
// count reads as none.
RelayState parse_relay_state(std::string_view text);
RelayState load_relay_state(const std::filesystem::path& path);
// Replaces the file whole through a temporary file of its own; failures are not reported.
void save_relay_state(const std::filesystem::path& path, const RelayState& state);
// Loads the state, lets `change` edit it and saves it when `change` answers true, while no other
// update of the same file runs, in this process or another on the same data folder: a round
// and the stream never save over what the other decided between its load and its save.
void update_relay_state(const std::filesystem::path& path,
                        const std::function<bool(RelayState&)>& change);

// How many state files of folders other than the one in use stay in the data folder: a user
// who switches back to a recent folder keeps its cursor.
inline constexpr size_t kKeptOtherRelayStates = 3;
// Removes the state files (the state, the previous ids' acks, the relayed mark) of every
// address, dataset and folder but `current` and the `keep` others used most recently. Each
// goes under its update lock, the state itself first. `removing` runs before each file goes.
void prune_relay_states(const std::filesystem::path& current, size_t keep = kKeptOtherRelayStates,
                        const std::function<void()>& removing = {});

// Counts the rounds that found a new store behind a relay and saved the reset cursor: a live
// stream opened from the old store's cursor opens again from the new one.
std::atomic<uint64_t>& relay_store_renewals();

}  // namespace kvl::relay
