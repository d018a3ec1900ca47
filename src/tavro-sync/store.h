// The device identity: one id per installation, kept in the program's data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "tavro-sync/context.h"

namespace kvl::sync {

inline constexpr std::string_view kDeviceFileName = "tavro-device.json";
inline constexpr std::string_view kBadDeviceIdPrefix = "bad device id: ";

// 1 to 40 bytes of [a-z0-9-], not starting with "-".
bool is_valid_device_id(std::string_view id);
// Fails with "bad device id: " and the id.
Status validate_device_id(std::string_view id);
// "<device id>.jsonl": the log its device writes. A relayed log, a synchroniser's copy, a
// temporary file or the history folder is none.
bool is_device_log_name(std::string_view name);

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// COMPUTERNAME (set but blank: "desktop"), else HOSTNAME, else the system's host name;
// "desktop" when that is blank too. Returned untrimmed.
std::string host_name(const EnvLookup& env);
std::string host_name();  // the process environment

// The id's first part: lower-cased, ".local" dropped, runs of other characters as one "-",
// at most 20 characters, "dev" when nothing is left.
std::string device_slug(std::string_view host);
// slug + "-" + four random base-36 characters.
std::string make_device_id(std::string_view host);

inline constexpr std::string_view kMachineMember = "machine";
// Beside the identity file: which machine made the identity, and the ids this data folder
// held before it took the present one.
inline constexpr std::string_view kMachineFileName = "tavro-machine.json";

// What the identity file keeps of a machine id: a hash, so the id itself never leaves the
// system's file. "" for an unknown machine.
std::string machine_key(std::string_view machine_id);

struct MachineRecord {
  std::string machine;                // machine_key of the machine that made the identity
  std::vector<std::string> previous;  // earlier ids of this data folder, oldest first
};
// {"machine":…,"previous":[…]}; nullopt for anything else. Invalid ids are left out.
std::optional<MachineRecord> parse_machine_record(std::string_view text);

// The id in <folder>/tavro-device.json ({"dev":…,"host":…} and a newline). A valid identity
// keeps its id whatever the host name, and whenever the machine that made it is not known (no
// record, or `machine_id` empty); it gains the record. Only a recorded machine that differs
// from `machine_id` takes a new id: the folder was copied, and the other machine keeps
// writing the old id's log. The old id then joins the record's previous ids. A missing or
// unusable identity is replaced by a new one: with `keep_id` when given (the id this process
// already uses), else a new id made from `host`. A file that exists but cannot be read is the
// error, and nothing is written. One call at a time per process.
Result<std::string> load_or_create_device(const std::filesystem::path& folder,
                                          std::string_view host,
                                          std::optional<std::string> keep_id = std::nullopt,
                                          std::string_view machine_id = {});

// The ids this data folder held before `current`, oldest first; none when unknown.
std::vector<std::string> previous_device_ids(const std::filesystem::path& folder,
                                             std::string_view current);

// The device's machine id; "" when it has no way to tell.
std::string machine_id_of(const DeviceEnv& device);

// load_or_create_device in the context's data folder with its device's host name and machine
// id, keeping the id its clock already holds. Errors are the system's text.
Result<std::string> open_device(const SyncContext& context);

}  // namespace kvl::sync
