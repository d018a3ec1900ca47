#include "tavro-sync/store.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "lib/atomic_file.h"
#include "lib/digest.h"
#include "lib/json.h"
#include "lib/text.h"
#include "lib/unicode_text.h"
#include "lib/unicode_trim.h"
#include "tavro-sync/hlc.h"

namespace kvl::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultHost = "desktop";
constexpr size_t kMaxSlugChars = 20;

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no system random source: nothing sensible to name a device with
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

// The system's host name, "" when it has none.
std::string system_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::string value_or_default(const std::string& value) {
  return trim_unicode_space(value).empty() ? std::string(kDefaultHost) : value;
}

struct StoredIdentity {
  std::string id;
  std::optional<std::string> host;
  std::optional<std::string> machine;
};

// What a valid identity file holds.
std::optional<StoredIdentity> stored_identity(std::string_view text) {
  // A leading byte-order mark makes the file no JSON (the JSON reader would skip it).
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = parse_request_json(text);
  if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
  auto dev = parsed.value->find("dev");
  if (dev == parsed.value->end() || !dev->is_string()) return std::nullopt;
  const auto& id = dev->get_ref<const std::string&>();
  if (!is_valid_device_id(id)) return std::nullopt;
  StoredIdentity stored{id, std::nullopt, std::nullopt};
  auto text_member = [&](std::string_view name) -> std::optional<std::string> {
    auto member = parsed.value->find(name);
    if (member == parsed.value->end() || !member->is_string()) return std::nullopt;
    return member->get_ref<const std::string&>();
  };
  stored.host = text_member("host");
  stored.machine = text_member(kMachineMember);
  return stored;
}

}  // namespace

bool is_valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > 40 || id.front() == '-') return false;
  for (char c : id) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

bool is_device_log_name(std::string_view name) {
  constexpr std::string_view kLog = ".jsonl";
  return name.ends_with(kLog) && is_valid_device_id(name.substr(0, name.size() - kLog.size()));
}

Status validate_device_id(std::string_view id) {
  if (!is_valid_device_id(id)) {
    return CommandError::other(std::string(kBadDeviceIdPrefix) + std::string(id));
  }
  return ok_status();
}

std::string host_name(const EnvLookup& env) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    auto value = env(name);
    if (value && is_valid_utf8(*value)) return value_or_default(*value);
  }
  std::string system = system_host_name();
  if (!is_valid_utf8(system)) system = utf8_lossy(system);
  return value_or_default(system);
}

std::string host_name() {
  return host_name([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::string device_slug(std::string_view host) {
  std::string lower = lower_full(host);
  if (lower.ends_with(".local")) lower.resize(lower.size() - 6);
  // Byte by byte: every byte of a non-ASCII character maps to "-", and runs of "-" collapse,
  // so the result equals a walk over whole characters.
  std::string slug;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (!slug.ends_with('-')) {
      slug += '-';
    }
  }
  const size_t first = slug.find_first_not_of('-');
  slug = first == std::string::npos ? std::string() : slug.substr(first);
  while (slug.ends_with('-')) slug.pop_back();
  if (slug.size() > kMaxSlugChars) slug.resize(kMaxSlugChars);
  while (slug.ends_with('-')) slug.pop_back();
  return slug.empty() ? std::string("dev") : slug;
}

std::string make_device_id(std::string_view host) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::uint32_t n = random_u32();
  std::string id = device_slug(host) + "-";
  for (std::uint32_t divisor : {36u * 36u * 36u, 36u * 36u, 36u, 1u}) {
    id += kAlphabet[(n / divisor) % 36];
  }
  return id;
}

std::optional<MachineRecord> parse_machine_record(std::string_view text) {
  auto parsed = parse_request_json(text);
  if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
  auto machine = parsed.value->find(kMachineMember);
  if (machine == parsed.value->end() || !machine->is_string()) return std::nullopt;
  MachineRecord record{machine->get<std::string>(), {}};
  if (auto previous = parsed.value->find("previous");
      previous != parsed.value->end() && previous->is_array()) {
    for (const json& id : *previous) {
      if (id.is_string() && is_valid_device_id(id.get_ref<const std::string&>())) {
        record.previous.push_back(id.get<std::string>());
      }
    }
  }
  return record;
}

namespace {

Status write_machine_record(const fs::path& folder, const MachineRecord& record) {
  ordered_json out;
  out[std::string(kMachineMember)] = record.machine;
  out["previous"] = record.previous;
  return write_file_synced(folder / std::string(kMachineFileName), dump_json(out) + "\n");
}

// An unreadable record tells nothing: the identity is then kept as it is.
std::optional<MachineRecord> read_machine_record(const fs::path& folder) {
  auto text = read_text_if_exists(folder / std::string(kMachineFileName));
  if (!text || !*text) return std::nullopt;
  return parse_machine_record(**text);
}

}  // namespace

Result<std::string> load_or_create_device(const fs::path& folder, std::string_view host,
                                          std::optional<std::string> keep_id,
                                          std::string_view machine_id) {
  // Two first uses at once (a read and a transport round) must not make two ids.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const fs::path path = folder / std::string(kDeviceFileName);
  auto text = read_text_if_exists(path);
  if (!text) return text.error();
  const std::string machine = machine_key(machine_id);
  std::optional<MachineRecord> record = read_machine_record(folder);
  std::optional<StoredIdentity> stored;
  if (*text) stored = stored_identity(**text);
  if (stored) {
    // What an older build wrote into the identity file counts until a record of its own exists.
    std::optional<std::string> recorded =
        record ? std::optional<std::string>(record->machine) : stored->machine;
    if (machine.empty() || !recorded || *recorded == machine) {
      // A rename of the computer keeps the id; a file without a record gains one.
      if (!machine.empty() && (!record || record->machine != machine)) {
        MachineRecord updated{machine, record ? record->previous : std::vector<std::string>{}};
        if (auto written = write_machine_record(folder, updated); !written) return written.error();
      }
      return stored->id;
    }
    // The folder was copied from another machine, which keeps writing this id's log: this one
    // needs its own, and continues what the old id held here.
  }
  std::string id = keep_id && is_valid_device_id(*keep_id) ? *keep_id : make_device_id(host);
  if (!machine.empty()) {
    MachineRecord updated{machine, record ? record->previous : std::vector<std::string>{}};
    if (stored && std::find(updated.previous.begin(), updated.previous.end(), stored->id) ==
                      updated.previous.end()) {
      updated.previous.push_back(stored->id);
    }
    // Before the identity: a stop between the two keeps the old id on this machine rather than
    // losing the old id from the record.
    if (auto written = write_machine_record(folder, updated); !written) return written.error();
  }
  ordered_json identity;
  identity["dev"] = id;
  identity["host"] = std::string(host);
  if (auto written = write_file_synced(path, dump_json(identity) + "\n"); !written) {
    return written.error();
  }
  return id;
}

std::vector<std::string> previous_device_ids(const fs::path& folder, std::string_view current) {
  std::vector<std::string> ids;
  if (auto record = read_machine_record(folder)) {
    for (auto& id : record->previous) {
      if (id != current) ids.push_back(std::move(id));
    }
  }
  return ids;
}

std::string machine_key(std::string_view machine_id) {
  if (machine_id.empty()) return {};
  return sha256_hex("kinvale machine " + std::string(machine_id));
}

std::string machine_id_of(const DeviceEnv& device) {
  return device.machine_id ? device.machine_id() : std::string();
}

Result<std::string> open_device(const SyncContext& context) {
  const DeviceEnv* device = context.device != nullptr ? context.device : &process_device();
  return load_or_create_device(context.data_dir, device->host_name(), device->clock->device_id(),
                               machine_id_of(*device));
}

}  // namespace kvl::sync
