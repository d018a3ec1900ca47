#include "relay/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <regex>

#include "lib/atomic_file.h"
#include "lib/digest.h"
#include "lib/json.h"
#include "lib/path_lock.h"
#include "lib/secret_store.h"
#include "lib/unicode_trim.h"
#include "relay/strict_json.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/store.h"

namespace kvl::relay {

std::optional<std::string> normalize_relay_address(std::string_view address) {
  std::string_view text = trim_unicode_space(address);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (!text.starts_with("https://") && !text.starts_with("http://")) return std::nullopt;
  return std::string(text);
}

namespace {

std::string state_file_name(std::string_view keyed) {
  return "relay-" + sha256_hex(keyed).substr(0, 12) + ".json";
}

// An existing state file of the shared name belonged to the folder in use when it was last
// saved, which is the one the page opens first: it becomes that root's, with what lies beside
// it (the acks of earlier ids, the last relayed line the cursor counts as applied). Those go
// first and the state file last, so an end half way leaves the state file to be taken over
// again with the rest; one lock for every root, so two roots never split them.
void take_over_shared_state(const std::filesystem::path& shared, const std::filesystem::path& own) {
  PathLock lock(shared);
  struct stat info {};
  if (::lstat(own.c_str(), &info) == 0 || errno != ENOENT) return;
  if (::lstat(shared.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  for (const char* beside : {".previous", ".relayed"}) {
    const std::string own_beside = own.native() + beside;
    if (::lstat(own_beside.c_str(), &info) != 0 && errno == ENOENT) {
      (void)::rename((shared.native() + beside).c_str(), own_beside.c_str());
    }
  }
  (void)::rename(shared.c_str(), own.c_str());
}

}  // namespace

std::string relay_state_file_name(std::string_view base_url, std::string_view dataset,
                                  const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(root, ec);
  if (ec) folder = root.lexically_normal();
  std::string text = folder.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return state_file_name(std::string(base_url) + "\n" + std::string(dataset) + "\n" + text);
}

std::string shared_relay_state_file_name(std::string_view base_url, std::string_view dataset) {
  return state_file_name(std::string(base_url) + "\n" + std::string(dataset));
}

Result<RelaySession> open_relay_session(const sync::DeviceEnv& device, std::string_view root,
                                        std::string_view dataset, std::string_view address) {
  auto context = sync::open_sync_context(device, root);
  if (!context) return context.error();
  auto ref = sync::parse_dataset(context->root, dataset);
  if (!ref) return ref.error();
  auto base_url = normalize_relay_address(address);
  if (!base_url) return CommandError::other(std::string(kBadRelayAddressText));

  RelaySession session;
  session.state_path = context->data_dir / relay_state_file_name(*base_url, dataset, ref->root);
  take_over_shared_state(context->data_dir / shared_relay_state_file_name(*base_url, dataset),
                         session.state_path);
  session.base_url = std::move(*base_url);
  // An unreachable store counts as no token: the relay then answers whether it needs one.
  if (auto token = read_secret(kRelayTokenAccount); token.ok() && token.value()) {
    session.relay_token = std::move(*token.value());
  }
  auto id = sync::open_device(*context);
  if (!id) return id.error();
  session.device_id = std::move(id.value());
  session.previous_ids = sync::previous_device_ids(context->data_dir, session.device_id);
  session.dotted_ds = ref->dotted;
  session.root = ref->root;
  session.log_dir = ref->log_folder();
  if (device.now_ms) session.now_ms = device.now_ms;
  return session;
}

Result<RelaySession> open_relay_session(std::string_view root, std::string_view dataset,
                                        std::string_view address) {
  return open_relay_session(sync::process_device(), root, dataset, address);
}

void reset_relay_cursor(RelayState& state) {
  state.cursor = 0;
  ++state.resets;
}

std::string relay_state_text(const RelayState& state) {
  ordered_json j;
  j["epoch"] = state.epoch;
  j["acked"] = state.acked;
  j["cursor"] = state.cursor;
  // Only once there was a reset, so a file without one reads the same in older builds.
  if (state.resets > 0) j["resets"] = state.resets;
  return dump_json(j);
}

RelayState parse_relay_state(std::string_view text) {
  StrictJson parsed = read_strict_json(text);
  if (!parsed.value || !parsed.value->is_object() || parsed.repeats_at("")) return {};
  const json* epoch = json_member(*parsed.value, "epoch");
  const json* acked = json_member(*parsed.value, "acked");
  const json* cursor = json_member(*parsed.value, "cursor");
  if (!epoch || !epoch->is_string() || !acked || !acked->is_string() || !cursor) return {};
  auto number = json_int64(*cursor);
  if (!number) return {};
  // Pushes offer only own lines above `acked`: one in the reserved year 9999, out of range or
  // no stamp at all would sort above every stamp this device can write and stop them for good.
  if (!acked->get_ref<const std::string&>().empty() &&
      !sync::is_valid_stamp(acked->get_ref<const std::string&>())) {
    return {};
  }
  RelayState state{epoch->get<std::string>(), acked->get<std::string>(), *number};
  if (const json* resets = json_member(*parsed.value, "resets")) {
    if (auto count = json_int64(*resets); count && *count > 0) {
      state.resets = static_cast<uint64_t>(*count);
    }
  }
  return state;
}

RelayState load_relay_state(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return {};
  return parse_relay_state(*text);
}

void save_relay_state(const std::filesystem::path& path, const RelayState& state) {
  // A unique temporary file per save: a round and the stream saving at once never write
  // into one temporary file, so a load sees one whole state or the other. Not flushed: the
  // stream saves per received piece, and a lost state only means lines offered and pulled
  // again, which stamps make harmless.
  (void)write_text_atomic(path, relay_state_text(state), /*flush=*/false);
}

namespace {

// Held while a state file is loaded, changed and saved or removed. One byte of a lock file in
// the data folder per state file, so two processes on one data folder are ordered too, and a
// stalled update of one folder's state holds up no other's.
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& state) : in_process_(state) {
    const std::filesystem::path file = state.parent_path() / kRelayStateLockFileName;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) return;  // no lock file: this process's lock still orders its own updates
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // The same byte in every build of the program.
    range.l_start = static_cast<off_t>(
        std::stoull(sha256_hex(state.filename().native()).substr(0, 10), nullptr, 16));
    range.l_len = 1;
    // A file system without such locks: go on with this process's lock alone.
    while (::fcntl(fd_, F_OFD_SETLKW, &range) != 0 && errno == EINTR) {
    }
  }
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the range
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  PathLock in_process_;
  int fd_ = -1;
};

}  // namespace

void update_relay_state(const std::filesystem::path& path,
                        const std::function<bool(RelayState&)>& change) {
  StateLock lock(path);
  RelayState state = load_relay_state(path);
  if (change(state)) save_relay_state(path, state);
}

void prune_relay_states(const std::filesystem::path& current, size_t keep,
                        const std::function<void()>& removing) {
  const std::filesystem::path folder = current.parent_path();
  static const std::regex kStateFile("relay-[0-9a-f]{12}\\.json(\\.previous|\\.relayed)?");
  // Each state file with the last time any of its files changed.
  std::map<std::string, std::int64_t> used;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!std::regex_match(name, kStateFile)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    const std::string state = name.substr(0, name.find(".json") + 5);
    const std::int64_t changed =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    auto [at, added] = used.emplace(state, changed);
    if (!added) at->second = std::max(at->second, changed);
  }
  used.erase(current.filename().native());
  std::vector<std::pair<std::int64_t, std::string>> others;
  for (const auto& [name, changed] : used) others.emplace_back(changed, name);
  std::sort(others.begin(), others.end(), std::greater<>());
  for (size_t i = keep; i < others.size(); ++i) {
    const std::filesystem::path state = folder / others[i].second;
    StateLock lock(state);
    // The state first: a cursor left without its mark would count lines as applied that a
    // cut relayed log no longer holds, and nothing would bring them again. Marks and acks left
    // without their state only make the next use pull or offer lines again, and the next
    // removal still finds them by their names.
    for (const char* beside : {"", ".previous", ".relayed"}) {
      if (removing) removing();
      (void)::unlink((state.native() + beside).c_str());
    }
  }
}

std::atomic<uint64_t>& relay_store_renewals() {
  static std::atomic<uint64_t> renewals{0};
  return renewals;
}

}  // namespace kvl::relay
