#include "relay/round.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "lib/atomic_file.h"
#include "relay/apply.h"
#include "relay/strict_json.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/root_dir.h"
#include "tavro-sync/store.h"

namespace kvl::relay {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string text_member(const json& value, std::string_view key) {
  const json* m = json_member(value, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

void append_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The stamp acknowledged for the dataset, read by JSON Pointer as the wire defines it.
std::optional<std::string> acked_stamp(const json& reply, std::string_view dotted_ds) {
  try {
    json::json_pointer pointer("/acked_t/" + std::string(dotted_ds));
    if (!reply.contains(pointer)) return std::nullopt;
    const json& value = reply.at(pointer);
    if (value.is_string()) return value.get<std::string>();
  } catch (const json::exception&) {
  }
  return std::nullopt;
}

// Calls `take(stamp, line)` for this device's lines of a log text in file order, headers left
// out, until it answers false.
template <class Take>
void each_own_line(std::string_view log_text, std::string_view device_id, Take take) {
  std::string suffix = "/" + std::string(device_id);
  sync::each_stamped_line(log_text, [&](std::string_view line, std::string_view stamp) {
    return !stamp.ends_with(suffix) || take(stamp, line);
  });
}

struct Round {
  const RelaySession& session;
  http::Client& client;
  RelayState state;
  RelayRoundResult result;
  bool store_renewed = false;  // the saved cursor was reset for a new store
  // Loaded with a cursor or ack but no epoch.
  bool saved_without_epoch = state.epoch.empty() && (state.cursor != 0 || !state.acked.empty());
  // Resets counted in the state as loaded: one more in the file at the save was not this round's.
  uint64_t loaded_resets = state.resets;
  // Loaded from a saved state: found gone at the save, it was removed with its mark meanwhile.
  bool loaded_saved = state != RelayState{};

  // A reply's epoch against the saved one; true when the relay's store changed. A cursor or
  // ack saved before any epoch was seen (the stream ran while every round failed) may count in
  // a store the relay no longer has: the first epoch seen resets them.
  bool take_epoch(const std::string& epoch) {
    bool changed = state.epoch.empty() ? !epoch.empty() && saved_without_epoch
                                       : state.epoch != epoch;
    if (!epoch.empty()) saved_without_epoch = false;
    if (changed) {
      // Counted by the epoch itself: no reset to count.
      state.acked.clear();
      state.cursor = 0;
      store_renewed = true;
    }
    state.epoch = epoch;
    return changed;
  }

  // Whether `stamp` can be one of the lines of device `dev` that a round offers: a valid stamp
  // of that device that no reader takes for a bad line. Whatever its lead, such an ack is the
  // line it names; anything else would hold back every later line for good.
  bool own_log_can_hold(std::string_view stamp, std::string_view dev) const {
    if (stamp.empty()) return true;
    return sync::is_valid_stamp(stamp) && stamp.size() > dev.size() &&
           stamp.ends_with(dev) && stamp[stamp.size() - dev.size() - 1] == '/' &&
           !sync::beyond_real_clocks(stamp, session.now_ms());
  }

  // Whether the saved acked stamp lies above every own line of the log.
  bool above_every_own_line(std::string_view log_text) const {
    // Usually the acked line is in the log: one search, no walk over every line.
    if (log_text.find(state.acked) != std::string_view::npos) return false;
    bool above = true;
    each_own_line(log_text, session.device_id, [&](std::string_view stamp, std::string_view) {
      above = stamp < state.acked;
      return above;
    });
    return above;
  }

  Status push();
  Status push_previous();
  Status pull();
  // Pushes `lines` of device `dev` in batches; raises `acked` to what the relay acknowledged
  // of them unless its store changed meanwhile.
  Status push_lines(std::string_view dev, std::vector<PendingLine>& lines, std::string& acked);
};

// What the relay acknowledged of each earlier id of this data folder, and in which of its
// stores: beside the relay state, which keeps its three members. `done`: every line of the
// id's log was acknowledged (or the log is gone), so later rounds leave the log unread.
struct PreviousAck {
  std::string epoch;
  std::string acked;
  bool done = false;
};

std::filesystem::path previous_acks_path(const std::filesystem::path& state_path) {
  return state_path.native() + ".previous";
}

std::map<std::string, PreviousAck> load_previous_acks(const std::filesystem::path& path) {
  std::map<std::string, PreviousAck> acks;
  auto text = read_text_file(path, nullptr, {.follow_links = false, .max_bytes = 1 << 20});
  if (!text) return acks;
  StrictJson parsed = read_strict_json(*text);
  if (!parsed.value || !parsed.value->is_object()) return acks;
  for (const auto& [id, entry] : parsed.value->items()) {
    std::string epoch = text_member(entry, "epoch");
    std::string acked = text_member(entry, "acked");
    // As for the own ack: a stamp no clock could write would hold those lines back for good.
    if (!acked.empty() && !sync::is_valid_stamp(acked)) acked.clear();
    const json* done = json_member(entry, "done");
    acks[id] = PreviousAck{std::move(epoch), std::move(acked),
                           done && done->is_boolean() && done->get<bool>()};
  }
  return acks;
}

void save_previous_acks(const std::filesystem::path& path,
                        const std::map<std::string, PreviousAck>& acks) {
  ordered_json out = ordered_json::object();
  for (const auto& [id, ack] : acks) {
    out[id] = {{"epoch", ack.epoch}, {"acked", ack.acked}, {"done", ack.done}};
  }
  // Lost, it only makes the next round offer those lines again.
  (void)write_file_synced(path, dump_json(out));
}

// Whether no line of device `id` in the log lies above `acked`.
bool all_acknowledged(std::string_view log_text, std::string_view id, std::string_view acked) {
  bool all = true;
  each_own_line(log_text, id, [&](std::string_view stamp, std::string_view) {
    all = stamp <= acked;
    return all;
  });
  return all;
}

Status Round::push() {
  auto folder = sync::open_root_folder(session.root, session.log_dir, /*create=*/false);
  if (!folder) return folder.error();
  if (!folder->has_value()) return ok_status();  // nothing of ours to offer yet
  auto file = sync::open_root_file_for_read(**folder, session.device_id + ".jsonl");
  if (!file) return file.error();  // a link or special file in the own log's place
  if (!file->has_value()) return ok_status();
  auto text = read_text_fd((*file)->get());
  if (!text) return ok_status();
  if (!state.acked.empty() && !own_log_can_hold(state.acked, session.device_id)) {
    state.acked.clear();
  }
  std::vector<PendingLine> pending = pending_own_lines(*text, state.acked, session.device_id);
  if (!state.acked.empty() && pending.empty() && above_every_own_line(*text)) {
    // The relay acknowledged a stamp this device never wrote (a broken relay or state file):
    // own lines would have to pass it before they went out. Everything is offered again; the
    // relay drops what it holds.
    state.acked.clear();
    pending = pending_own_lines(*text, state.acked, session.device_id);
  }
  return push_lines(session.device_id, pending, state.acked);
}

Status Round::push_previous() {
  if (session.previous_ids.empty()) return ok_status();
  const auto path = previous_acks_path(session.state_path);
  auto acks = load_previous_acks(path);
  std::erase_if(acks, [&](const auto& entry) {
    return std::find(session.previous_ids.begin(), session.previous_ids.end(), entry.first) ==
           session.previous_ids.end();
  });
  // Reached from the root like the own log: nothing outside it is offered.
  auto folder = sync::open_root_folder(session.root, session.log_dir, /*create=*/false);
  if (!folder) return folder.error();
  if (!folder->has_value()) return ok_status();  // no store here yet: nothing to offer or end
  std::vector<std::string> ended;
  Status status = ok_status();
  for (const std::string& id : session.previous_ids) {
    PreviousAck& ack = acks[id];
    // A store that never acknowledged the id (another relay, one restarted empty) gets its
    // lines again.
    if (ack.epoch != state.epoch || !own_log_can_hold(ack.acked, id)) {
      ack = PreviousAck{state.epoch, "", false};
    }
    if (ack.done) {
      ended.push_back(id);
      continue;
    }
    const std::string name = id + ".jsonl";
    auto file = sync::open_root_file_for_read(**folder, name);
    std::optional<Result<std::string>> text;
    if (file && file->has_value()) text = read_text_fd((*file)->get());
    if (!file || (text && !*text)) {
      // A special file or a link in its place, or a log that cannot be read: the other ids and
      // the pull go on, and the next round tries again.
      if (std::find(result.skipped.begin(), result.skipped.end(), name) == result.skipped.end()) {
        result.skipped.push_back(name);
      }
      continue;
    }
    if (text) {
      std::vector<PendingLine> pending = pending_own_lines(**text, ack.acked, id);
      const std::string epoch_before = state.epoch;
      status = push_lines(id, pending, ack.acked);
      if (!epoch_before.empty() && state.epoch != epoch_before) {
        ack = PreviousAck{state.epoch, "", false};  // a new store: what the old one held is gone
      }
      if (!status) break;
      ack.epoch = state.epoch;
      if (!all_acknowledged(**text, id, ack.acked)) continue;
    }
    // The relay holds every line the id wrote here, or the log is gone.
    ack.done = true;
    ended.push_back(id);
  }
  save_previous_acks(path, acks);
  // The data folder's record lies beside the relay state. Lost, the next round ends them again.
  if (!ended.empty()) (void)sync::end_previous_ids(session.state_path.parent_path(), ended);
  return status;
}

Status Round::push_lines(std::string_view dev, std::vector<PendingLine>& pending,
                         std::string& acked_out) {
  // A line no clock can have written (a field out of range, or past the ceiling) is a bad line
  // for every reader; once acknowledged it would hold back every later line of this device.
  const std::string ceiling = sync::stamp_ceiling(session.now_ms());
  std::erase_if(pending, [&](const PendingLine& line) {
    return line.stamp >= ceiling || !sync::is_valid_stamp(line.stamp);
  });
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingLine& a, const PendingLine& b) { return a.stamp < b.stamp; });
  // A relay whose store changed acknowledges only what it got from this round: taking that ack
  // would leave every older line off it for good. The next round offers the whole log.
  bool relay_renewed = false;
  for (size_t start = 0; start < pending.size(); start += kPushBatchLines) {
    std::span<const PendingLine> batch(pending.data() + start,
                                       std::min(kPushBatchLines, pending.size() - start));
    auto body = gzip_member(push_batch_text(dev, session.dotted_ds, batch));
    if (!body) return body.error();
    http::Request request = relay_request("POST", session, "/v1/push");
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Content-Encoding", "gzip"});
    request.body = std::move(body.value());
    auto response = send_relay(client, request);
    if (!response) return response.error();
    if (!is_success(response->status)) return relay_http_error(*response);
    auto reply = read_relay_json(*response);
    if (!reply) return reply.error();
    if (take_epoch(text_member(*reply->value, "epoch"))) relay_renewed = true;
    // The relay holds this batch up to its ack. An ack at or past the batch's last line says
    // it holds the whole batch, whatever the ack names (a line it got before a clock was set
    // back, one it no longer finds here, a stamp no clock writes): only what it acknowledged of
    // this round's lines counts, so every line is offered, and offered once. Below that, only a
    // stamp this device's lines can carry is taken.
    if (auto acked = acked_stamp(*reply->value, session.dotted_ds);
        !relay_renewed && acked &&
        (*acked >= batch.back().stamp || own_log_can_hold(*acked, dev))) {
      std::string_view taken = std::min<std::string_view>(*acked, batch.back().stamp);
      if (taken > acked_out) acked_out = std::string(taken);
    }
    result.up += batch.size();
  }
  return ok_status();
}

Status Round::pull() {
  // The cursor before the first page whose lines for some device could not land: the round
  // moves on for the others, and the next one pulls from there again, so nothing is lost
  // while the file stays in the way (lines that did land are known by their stamps).
  bool holding = false;
  int64_t retry_from = 0;
  for (int sent = 0; sent < kMaxPullRequests;) {
    ++sent;
    http::Request request = relay_request(
        "GET", session,
        "/v1/pull?since=" + std::to_string(state.cursor) + "&ds=" + session.dotted_ds +
            "&limit=1000");
    auto response = send_relay(client, request);
    if (!response) return response.error();
    if (response->status == 410) {
      int64_t oldest = 1;
      StrictJson gone = read_strict_json(response->body);
      if (gone.value) {
        if (const json* m = json_member(*gone.value, "oldest")) oldest = json_int64(*m).value_or(1);
      }
      state.cursor = oldest == std::numeric_limits<int64_t>::min() ? oldest : oldest - 1;
      result.gap = true;
      continue;
    }
    if (!is_success(response->status)) return relay_http_error(*response);
    auto page = read_relay_json(*response);
    if (!page) return page.error();
    const json& body = *page->value;
    // A new store behind the relay: this page counts from another numbering, so ask again
    // from the start.
    if (take_epoch(text_member(body, "epoch"))) {
      holding = false;
      continue;
    }

    std::vector<RelayedLine> lines;
    if (const json* ops = json_member(body, "ops"); ops && ops->is_array()) {
      for (size_t i = 0; i < ops->size(); ++i) {
        // One broken op must not cost the others of the page: the cursor moves past all.
        auto op = wire_op_from_json((*ops)[i], page->repeats_at("/ops/" + std::to_string(i)));
        if (!op || (op->kind != "op" && !op->kind.empty())) continue;
        lines.push_back({std::move(op->dev), std::move(op->line)});
      }
    }
    std::vector<std::string> passed_over;
    auto appended = apply_pulled_ops(session, lines, &passed_over);
    if (!appended) return appended.error();
    result.down += *appended;
    if (!passed_over.empty() && !holding) {
      holding = true;
      retry_from = state.cursor;
    }
    for (auto& name : passed_over) {
      if (std::find(result.skipped.begin(), result.skipped.end(), name) == result.skipped.end()) {
        result.skipped.push_back(std::move(name));
      }
    }
    if (const json* next = json_member(body, "next")) {
      if (auto cursor = json_int64(*next)) state.cursor = *cursor;
    }
    const json* more = json_member(body, "more");
    if (!more || !more->is_boolean() || !more->get<bool>()) break;
  }
  if (holding) state.cursor = retry_from;
  return ok_status();
}

}  // namespace

void to_json(ordered_json& j, const RelayRoundResult& r) {
  j = ordered_json::object();
  j["up"] = r.up;
  j["down"] = r.down;
  j["gap"] = r.gap;
  if (!r.skipped.empty()) j["skipped"] = r.skipped;
}

std::vector<PendingLine> pending_own_lines(std::string_view log_text, std::string_view acked,
                                           std::string_view device_id) {
  std::vector<PendingLine> out;
  each_own_line(log_text, device_id, [&](std::string_view stamp, std::string_view line) {
    if (stamp > acked) out.push_back({std::string(stamp), line});
    return true;
  });
  return out;
}

std::string push_batch_text(std::string_view device_id, std::string_view dotted_ds,
                            std::span<const PendingLine> lines) {
  ordered_json ops = ordered_json::array();
  for (const auto& pending : lines) {
    ordered_json op;
    op["ds"] = dotted_ds;
    op["line"] = pending.line;
    ops.push_back(std::move(op));
  }
  ordered_json batch;
  batch["dev"] = device_id;
  batch["ops"] = std::move(ops);
  return dump_json(batch);
}

Result<std::string> gzip_member(std::string_view text) {
  z_stream z{};
  // Raw deflate: the header is written here, so no library picks its own OS byte.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return CommandError::other("gzip: " + std::string(z.msg ? z.msg : "cannot start deflate"));
  }
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t header = out.size();
  out.resize(header + deflateBound(&z, static_cast<uLong>(text.size())) + 8);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + header);
  z.avail_out = static_cast<uInt>(out.size() - header);
  int code = deflate(&z, Z_FINISH);
  size_t written = z.total_out;
  deflateEnd(&z);
  if (code != Z_STREAM_END) return CommandError::other("gzip: deflate failed");
  out.resize(header + written);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  append_le32(out, static_cast<uint32_t>(crc));
  append_le32(out, static_cast<uint32_t>(text.size()));
  return out;
}

Result<RelayRoundResult> relay_round_body(const RelaySession& session,
                                          const RoundOptions& options) {
  auto client = relay_http_client(options.request_limit);
  if (!client) return client.error();
  Round round{session, *client, load_relay_state(session.state_path), {}};
  if (Status pushed = round.push(); !pushed) return pushed.error();
  if (Status pushed = round.push_previous(); !pushed) return pushed.error();
  // Lines the relayed log lost after they were applied come again from the start.
  const std::optional<std::string> lost = lost_relayed_mark(session);
  if (lost) reset_relay_cursor(round.state);
  if (Status pulled = round.pull(); !pulled) return pulled.error();
  // The whole state as this round leaves it, never between a stream batch's load and save: a
  // cursor the stream moved meanwhile may go back (those lines are pulled again and known by
  // their stamps), but the stream cannot put back what this round reset.
  update_relay_state(session.state_path, [&](RelayState& saved) {
    const uint64_t own_resets = round.state.resets - round.loaded_resets;
    // A state removed since (a folder no longer used, pruned) took its mark along: this
    // round's cursor, saved alone, would count lines a cut relayed log lost as applied.
    const bool removed = round.loaded_saved && saved == RelayState{};
    if (saved.resets != round.loaded_resets || removed) {
      // Reset since this round loaded it (the relayed log lost lines, another round met a new
      // store): lines this round counts as applied may be among those lost, so its cursor is
      // not saved over the reset. The cursor saved since counts in its own epoch only.
      const int64_t cursor = saved.epoch == round.state.epoch ? saved.cursor : 0;
      const uint64_t resets = saved.resets + own_resets + (cursor == saved.cursor ? 0 : 1);
      saved = round.state;
      saved.cursor = cursor;
      saved.resets = resets;
      return true;
    }
    saved = round.state;
    return true;
  });
  if (lost) forget_relayed_mark(session, *lost);
  // Folders no longer used leave their state behind; the most recent stay for a switch back.
  prune_relay_states(session.state_path);
  // Only after the save, so a stream that opens again reads the reset cursor.
  if (round.store_renewed) relay_store_renewals().fetch_add(1);
  return round.result;
}

}  // namespace kvl::relay
