// The device identity: one id per installation, kept in the program's data folder.
#pragma once

#include <cstdint>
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
// Beside the identity file: which machine and which data folder made the identity, the id it
// holds (a lost or damaged identity file is restored from it) and the ids this data folder held
// before it took the present one.
inline constexpr std::string_view kMachineFileName = "tavro-machine.json";
// Both identity files are a line or two; anything larger is damage, never read into memory.
inline constexpr std::uint64_t kIdentityFileMaxBytes = 64 * 1024;
// Earlier ids whose lines a relay holds are kept this long for the join's history.
inline constexpr std::size_t kMaxEndedIds = 16;

// What the identity file keeps of a machine id: a hash, so the id itself never leaves the
// system's file. "" for an unknown machine.
std::string machine_key(std::string_view machine_id);

// "<device>:<inode>" of a folder: a copy at another place is another folder, the same folder
// under another spelling or through a link is the same. Only the inode tells folders apart: the
// device number may change across mounts. "" when it cannot be looked at.
std::string folder_key(const std::filesystem::path& folder);

struct MachineRecord {
  std::string machine;                // machine_key of the machine that made the identity
  std::vector<std::string> previous;  // earlier ids whose lines may still have to go up
  std::string dev;                    // the id now held; "" in an older record
  std::string folder;                 // folder_key of the data folder; "" in an older record
  std::vector<std::string> ended;     // earlier ids a relay acknowledged, oldest first
  bool operator==(const MachineRecord&) const = default;
};
// {"machine":…,"previous":[…],"dev":…,"folder":…,"ended":[…]} (an older record has only the
// first two); nullopt for anything else. Invalid ids are left out.
std::optional<MachineRecord> parse_machine_record(std::string_view text);
std::string machine_record_text(const MachineRecord& record);

// The id in <folder>/tavro-device.json ({"dev":…,"host":…} and a newline), kept whatever the
// host name. A data folder that is not the one its record was made in (another machine, or a
// copy at another place on this one) takes a new id: the original keeps writing the old id's
// log. The old id then joins the record's previous ids. A record without the folder or the
// machine gains them and keeps the id. A missing or damaged identity file (not JSON, a wrong
// type, a link, a FIFO or other special file, too large) takes the id the record holds, else
// `keep_id` when given (the id this process already uses), else a new id made from `host`;
// only then is the file written. A file that exists but cannot be read (no permission, a
// folder) is the error, naming the file, and nothing is written. One call at a time per process.
Result<std::string> load_or_create_device(const std::filesystem::path& folder,
                                          std::string_view host,
                                          std::optional<std::string> keep_id = std::nullopt,
                                          std::string_view machine_id = {});

// Every id this data folder held before `current`: the ended ones, then the previous ones.
std::vector<std::string> previous_device_ids(const std::filesystem::path& folder,
                                             std::string_view current);

// Moves `ids` from the record's previous ids to its ended ones (the oldest ended go past
// kMaxEndedIds). Fails only when the record cannot be written.
Status end_previous_ids(const std::filesystem::path& folder, const std::vector<std::string>& ids);

// The device's machine id; "" when it has no way to tell.
std::string machine_id_of(const DeviceEnv& device);

// load_or_create_device in the context's data folder with its device's host name and machine
// id, keeping the id its clock already holds. Errors are the system's text.
Result<std::string> open_device(const SyncContext& context);

}  // namespace kvl::sync
