// The device identity: one id per installation, kept in the program's data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "tavro-sync/context.h"

namespace kvl::sync {

inline constexpr std::string_view kDeviceFileName = "tavro-device.json";
inline constexpr std::string_view kBadDeviceIdPrefix = "bad device id: ";

// 1 to 40 bytes of [a-z0-9-], not starting with "-".
bool is_valid_device_id(std::string_view id);
// Fails with "bad device id: " and the id.
Status validate_device_id(std::string_view id);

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

// What the identity file keeps of a machine id: a hash, so the id itself never leaves the
// system's file. "" for an unknown machine.
std::string machine_key(std::string_view machine_id);

// The id in <folder>/tavro-device.json. A valid file made on this machine is never rewritten.
// A missing or unusable file is replaced by a new identity: with `keep_id` when given (the id
// this process already uses), else a new id made from `host`. A data folder copied from
// another machine (the file's `machine` differs from `machine_id`'s key; for a file of an
// older build without it, its `host` differs from `host`) takes a new id in the same way, so
// two machines never write one log; a file of an older build made here gains the member. An
// empty `machine_id` checks nothing. A file that exists but cannot be read is the error, and
// nothing is written. One call at a time per process.
Result<std::string> load_or_create_device(const std::filesystem::path& folder,
                                          std::string_view host,
                                          std::optional<std::string> keep_id = std::nullopt,
                                          std::string_view machine_id = {});

// The device's machine id; "" when it has no way to tell.
std::string machine_id_of(const DeviceEnv& device);

// load_or_create_device in the context's data folder with its device's host name and machine
// id, keeping the id its clock already holds. Errors are the system's text.
Result<std::string> open_device(const SyncContext& context);

}  // namespace kvl::sync
