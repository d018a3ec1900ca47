#include "tavro-sync/store.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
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
  const json& object = *parsed.value;
  auto machine = object.find(kMachineMember);
  if (machine == object.end() || !machine->is_string()) return std::nullopt;
  MachineRecord record;
  record.machine = machine->get<std::string>();
  auto ids = [&](std::string_view name, std::vector<std::string>& out) {
    auto list = object.find(name);
    if (list == object.end() || !list->is_array()) return;
    for (const json& id : *list) {
      if (!id.is_string()) continue;
      const auto& text = id.get_ref<const std::string&>();
      if (is_valid_device_id(text) && std::find(out.begin(), out.end(), text) == out.end()) {
        out.push_back(text);
      }
    }
  };
  ids("previous", record.previous);
  ids("ended", record.ended);
  if (auto dev = object.find("dev"); dev != object.end() && dev->is_string() &&
                                     is_valid_device_id(dev->get_ref<const std::string&>())) {
    record.dev = dev->get<std::string>();
  }
  if (auto folder = object.find("folder"); folder != object.end() && folder->is_string()) {
    record.folder = folder->get<std::string>();
  }
  return record;
}

std::string machine_record_text(const MachineRecord& record) {
  // The first two members as an older build reads them; it ignores the rest.
  ordered_json out;
  out[std::string(kMachineMember)] = record.machine;
  out["previous"] = record.previous;
  out["dev"] = record.dev;
  out["folder"] = record.folder;
  out["ended"] = record.ended;
  return dump_json(out) + "\n";
}

namespace {

// Both identity files are shared by every command of the program: one reader or writer at a
// time, so two first uses make one id and a round's update does not undo a load's.
std::mutex& identity_mutex() {
  static std::mutex mutex;
  return mutex;
}

enum class FileState { Missing, Text, Damaged };

struct SmallFile {
  FileState state = FileState::Missing;
  std::string text;
};

// One of the identity files, read without following a link or waiting on a FIFO. A link,
// a special file or a file too large to be one of ours is damaged, and said so in the log;
// a file that exists but cannot be read (no permission, a folder) is the error, naming it.
Result<SmallFile> read_identity_file(const fs::path& path) {
  std::error_code ec;
  auto text = read_text_file(
      path, &ec, {.follow_links = false, .max_bytes = kIdentityFileMaxBytes, .lossy_utf8 = true});
  if (text) return SmallFile{FileState::Text, std::move(*text)};
  if (ec == std::errc::no_such_file_or_directory) return SmallFile{};
  // No system code: not a regular file or too large. ELOOP: a link; ENXIO: a socket.
  if (!ec || ec == std::errc::too_many_symbolic_link_levels ||
      ec == std::errc::no_such_device_or_address) {
    std::fprintf(stderr, "kinvale: %s: %s; taken as damaged\n", utf8_lossy(path.native()).c_str(),
                 text.error().message.c_str());
    return SmallFile{FileState::Damaged, {}};
  }
  return CommandError::other(utf8_lossy(path.native()) + ": " + text.error().message);
}

struct RecordRead {
  std::optional<MachineRecord> record;
  bool writable = true;  // false: it exists but cannot be read, so it is left as it is
};

RecordRead read_machine_record(const fs::path& folder) {
  auto file = read_identity_file(folder / std::string(kMachineFileName));
  if (!file) return RecordRead{std::nullopt, false};
  if (file->state != FileState::Text) return {};
  return RecordRead{parse_machine_record(file->text), true};
}

Status write_machine_record(const fs::path& folder, const MachineRecord& record) {
  return write_file_synced(folder / std::string(kMachineFileName), machine_record_text(record));
}

bool holds(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void drop(std::vector<std::string>& ids, std::string_view id) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// The device number is handed out at mount time (network and removable drives, btrfs
// subvolumes, overlays) and may differ after a restart; the inode is the folder's own.
bool same_folder(std::string_view recorded, std::string_view here) {
  auto inode = [](std::string_view key) { return key.substr(key.rfind(':') + 1); };
  return inode(recorded) == inode(here);
}

}  // namespace

std::string folder_key(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

Result<std::string> load_or_create_device(const fs::path& folder, std::string_view host,
                                          std::optional<std::string> keep_id,
                                          std::string_view machine_id) {
  std::lock_guard lock(identity_mutex());
  const fs::path path = folder / std::string(kDeviceFileName);
  auto file = read_identity_file(path);
  if (!file) return file.error();
  const std::string machine = machine_key(machine_id);
  RecordRead read = read_machine_record(folder);
  const std::optional<MachineRecord>& record = read.record;
  std::optional<StoredIdentity> stored;
  if (file->state == FileState::Text) stored = stored_identity(file->text);

  // The id this data folder holds. A record that names another id and keeps the file's id
  // among the previous ones was written for a change the identity file did not see (a stop
  // between the two writes).
  std::optional<std::string> held;
  if (stored) held = stored->id;
  if (record && !record->dev.empty() &&
      (!stored || (record->dev != stored->id && holds(record->previous, stored->id)))) {
    held = record->dev;
  }
  std::string here = folder_key(folder);
  bool moved = false;
  if (held) {
    // What an older build wrote into the identity file counts until a record of its own exists.
    std::optional<std::string> made_on = record   ? std::optional<std::string>(record->machine)
                                         : stored ? stored->machine
                                                  : std::nullopt;
    // An unknown machine on either side tells nothing; a rename of the computer changes nothing.
    moved = !machine.empty() && made_on && !made_on->empty() && *made_on != machine;
    // A copy of the data folder elsewhere on this machine: the original keeps the id.
    moved = moved || (record && !record->folder.empty() && !here.empty() &&
                      !same_folder(record->folder, here));
  }
  std::string id;
  if (held && !moved) {
    id = *held;
  } else {
    id = keep_id && is_valid_device_id(*keep_id) && keep_id != held ? *keep_id
                                                                    : make_device_id(host);
  }

  if (read.writable) {
    MachineRecord updated = record.value_or(MachineRecord{});
    if (!machine.empty() || !record) updated.machine = machine;
    // A change of id continues the old one: its unpushed lines and its history.
    const std::string* olds[] = {record ? &record->dev : nullptr, stored ? &stored->id : nullptr};
    for (const std::string* old : olds) {
      if (old != nullptr && !old->empty() && *old != id && !holds(updated.previous, *old)) {
        drop(updated.ended, *old);
        updated.previous.push_back(*old);
      }
    }
    drop(updated.previous, id);
    drop(updated.ended, id);
    updated.dev = id;
    if (here.empty()) {
      // A first start: the folder is made here so that the record names it.
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) {
        return CommandError::other(utf8_lossy(folder.native()) + ": " + io_error_text(ec).message);
      }
      here = folder_key(folder);
    }
    updated.folder = here;
    // Before the identity: a stop between the two is told by the record (see `held`). A record
    // that cannot be written beside an identity that stays costs nothing now; it is tried again.
    if (!record || updated != *record) {
      auto written = write_machine_record(folder, updated);
      if (!written && (!stored || stored->id != id)) return written.error();
    }
  }
  if (!stored || stored->id != id) {
    ordered_json identity;
    identity["dev"] = id;
    identity["host"] = std::string(host);
    if (auto written = write_file_synced(path, dump_json(identity) + "\n"); !written) {
      return written.error();
    }
  }
  return id;
}

std::vector<std::string> previous_device_ids(const fs::path& folder, std::string_view current) {
  std::vector<std::string> ids;
  std::optional<MachineRecord> record;
  {
    std::lock_guard lock(identity_mutex());
    record = read_machine_record(folder).record;
  }
  if (!record) return ids;
  for (auto* list : {&record->ended, &record->previous}) {
    for (auto& id : *list) {
      if (id != current && !holds(ids, id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

Status end_previous_ids(const fs::path& folder, const std::vector<std::string>& ids) {
  std::lock_guard lock(identity_mutex());
  RecordRead read = read_machine_record(folder);
  if (!read.record || !read.writable) return ok_status();
  MachineRecord updated = *read.record;
  for (const std::string& id : ids) {
    if (!holds(updated.previous, id)) continue;
    drop(updated.previous, id);
    updated.ended.push_back(id);
  }
  if (updated.ended.size() > kMaxEndedIds) {
    updated.ended.erase(updated.ended.begin(),
                        updated.ended.end() - static_cast<std::ptrdiff_t>(kMaxEndedIds));
  }
  if (updated == *read.record) return ok_status();
  return write_machine_record(folder, updated);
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
