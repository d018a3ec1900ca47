#include "relay/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

std::string relay_state_text(const RelayState& state) {
  ordered_json j;
  j["epoch"] = state.epoch;
  j["acked"] = state.acked;
  j["cursor"] = state.cursor;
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
  return RelayState{epoch->get<std::string>(), acked->get<std::string>(), *number};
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

void update_relay_state(const std::filesystem::path& path,
                        const std::function<bool(RelayState&)>& change) {
  PathLock lock(path);
  RelayState state = load_relay_state(path);
  if (change(state)) save_relay_state(path, state);
}

std::atomic<uint64_t>& relay_store_renewals() {
  static std::atomic<uint64_t> renewals{0};
  return renewals;
}

}  // namespace kvl::relay
