#include "ghsync/mirror_round.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "ghsync/line_union.h"
#include "lib/atomic_file.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "relay/apply.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/merge.h"
#include "tavro-sync/store.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;

bool is_conflict(const CommandError& error) {
  return error.kind == ErrorKind::Other && error.message.size() >= 8 &&
         error.message.starts_with("CONFLICT");
}

// A hub copy that can never be taken, whatever the round does: the entry is at fault, not
// the connection or the repository.
bool is_bad_content(const CommandError& error) {
  return error.kind == ErrorKind::Other &&
         (error.message.starts_with("base64: ") || error.message.starts_with("utf8: ") ||
          error.message.starts_with(github::kFileTooLargePrefix));
}

// Something other than a regular file stands where a hub copy would be written: a link (whose
// target may be a private file), a FIFO (whose open would wait for a writer), a socket, a
// folder. Such a place is left alone.
bool holds_other_than_a_file(const sync::RootFolder& folder, const std::string& name) {
  auto info = sync::stat_root_entry(folder, name);
  return info && !S_ISREG(info->st_mode);
}

struct LocalLogs {
  std::map<std::string, std::string> texts;
  // Files that exist but cannot be read whole as UTF-8: left alone for the round, so that no
  // hub copy replaces lines only they hold.
  std::set<std::string> unreadable;
};

// This device's id, from its own log's name.
std::string_view device_of(std::string_view own_file) {
  constexpr std::string_view kLog = ".jsonl";
  if (!own_file.ends_with(kLog)) return {};
  return own_file.substr(0, own_file.size() - kLog.size());
}

Result<LocalLogs> read_local_logs(const sync::RootFolder& folder, const std::string& own_file,
                                  std::uint64_t max_log_bytes) {
  LocalLogs logs;
  // A writer of this device killed between writing and renaming leaves a temporary file:
  // beside its own log, or one tagged with this device's id. Only those go: any other may be
  // another machine's write in progress, whose process id means nothing here.
  sync::sweep_own_temp_files(folder, own_file);
  auto entries = sync::list_root_folder(folder);
  if (!entries) return entries.error();
  for (sync::RootEntry& entry : *entries) {
    // Only device logs travel: a synchroniser's copy is folded by the device whose log it
    // copies, and a relayed log's lines go up in the hub copies of the logs they belong to.
    if (entry.folder || !sync::is_device_log_name(entry.name)) continue;
    // Another device can leave a link here to a private file: it is never read nor sent.
    auto file = sync::open_root_file_for_read(folder, entry.name);
    if (file && !file->has_value()) continue;  // gone since the listing
    auto text = file ? read_text_fd((*file)->get(), nullptr, {.max_bytes = max_log_bytes})
                     : Result<std::string>(file.error());
    if (text) {
      logs.texts.emplace(std::move(entry.name), std::move(*text));
    } else {
      logs.unreadable.insert(std::move(entry.name));
    }
  }
  return logs;
}

struct HubListing {
  std::map<std::string, std::string> files;  // name -> blob sha
  // Entries that are no file (a folder, a link, a submodule): nothing can be put there.
  std::set<std::string> others;
};

Result<HubListing> list_hub_folder(http::Client& client, const HubTarget& target,
                                   const std::string& token) {
  std::string url = github::contents_url(target.owner, target.repo, target.hub_folder) +
                    "?ref=" + percent_encode(target.branch);
  auto reply = client.send(github::github_request("GET", url, token));
  if (!reply) return reply.error();
  HubListing listing;
  if (reply->status == 404) return listing;
  if (reply->status < 200 || reply->status > 299) return github::github_error(*reply);
  auto body = github::reply_json(*reply);
  if (!body) return body.error();
  if (body->is_array() && body->size() >= kHubListingEntriesShown) {
    return CommandError::other("GitHub 허브 폴더의 항목이 너무 많습니다: " +
                               std::to_string(body->size()) + "개 (GitHub 목록은 폴더 하나에 " +
                               std::to_string(kHubListingEntriesShown) +
                               "개까지만 보여 줍니다) — " + target.hub_folder);
  }
  auto files = contents_file_names(*body);
  for (auto& [name, sha] : files) listing.files[name] = std::move(sha);
  if (body->is_array()) {
    for (const auto& entry : *body) {
      const json* name = entry.is_object() && entry.contains("name") ? &entry["name"] : nullptr;
      if (name && name->is_string() && !listing.files.contains(name->get<std::string>())) {
        listing.others.insert(name->get<std::string>());
      }
    }
  }
  return listing;
}

// How a log is named when the hub holds something other than a file under its name: the log
// stays here whole, and goes up once the hub's entry is moved away.
std::string not_a_file_on_hub(const std::string& name) {
  return name + " (GitHub 허브에서 파일이 아닌 항목이라 올리지 않았습니다)";
}

// A listed hub copy that answered 404 when fetched.
constexpr std::string_view kGoneFromHub = "gone from the hub since the listing";
// A link or special file stands where this device's relayed log would take the hub's lines.
constexpr std::string_view kRelayedLogBlocked = "relayed log is not a regular file";

// The relayed log as the hub's applies see it: their mark lies beside the hub's state.
relay::RelaySession relayed_session(const HubRoundInputs& in) {
  relay::RelaySession session;
  session.device_id = std::string(device_of(in.own_file));
  session.dotted_ds = in.dotted_ds;
  session.root = in.root;
  session.log_dir = in.log_folder;
  session.state_path = in.state_path;
  session.now_ms = in.wall_ms;
  return session;
}

// Stamps of the hub copy's lines that lose their key to another line of the copy, of the
// owner's log here or of the relayed log. A hub copy still holds the edits its owner superseded
// since it last compacted; the relayed log's compaction has moved such lines to its history
// once, and taken again with every new hub copy they would pile up there without end.
std::unordered_set<std::string> beaten_stamps(const sync::RootFolder& folder,
                                              const std::string& relayed_name,
                                              const std::string& hub_text,
                                              const std::optional<std::string>& local,
                                              std::int64_t now_ms) {
  // A line too far ahead for any real clock is a bad line to every reader: it beats nothing,
  // and a hub line of that kind goes to apply, which keeps it apart.
  auto real = [now_ms](const sync::SyncRecord& record) {
    return !sync::beyond_real_clocks(record.t, now_ms);
  };
  sync::ParsedLog hub = sync::parse_log(hub_text);
  std::vector<sync::SyncRecord> records;
  for (auto& record : hub.records) {
    if (real(record)) records.push_back(std::move(record));
  }
  if (records.empty()) return {};
  const std::size_t from_hub = records.size();
  auto add = [&](std::string_view text) {
    sync::ParsedLog parsed = sync::parse_log(text);
    for (auto& record : parsed.records) {
      if (real(record)) records.push_back(std::move(record));
    }
  };
  if (local) add(*local);
  // Unreadable here, it beats nothing: the lines go to apply, which skips what it holds.
  if (auto relayed = sync::read_root_text(folder, relayed_name); relayed && relayed->has_value()) {
    add(**relayed);
  }
  std::unordered_set<std::string> live;
  sync::LiveSplit split = sync::split_live_superseded(records);
  for (std::size_t index : split.live) {
    if (index < from_hub) live.insert(records[index].t);
  }
  std::unordered_set<std::string> beaten;
  for (std::size_t index : split.superseded) {
    if (index < from_hub && !live.contains(records[index].t)) beaten.insert(records[index].t);
  }
  return beaten;
}

// A line of the relayed log, to be carried to the hub copy of the log of the device its own
// stamp names.
struct CarriedLine {
  std::string_view line;
  std::string stamp;
};

// A log's lines by the device their own stamp names, `own_id`'s aside. A line too far ahead for
// any real clock is a bad line to every reader: it is not carried, nor is a line that is no
// record (with_carried_lines reads what is carried).
std::map<std::string, std::vector<CarriedLine>> stamped_lines_by_device(std::string_view text,
                                                                       std::string_view own_id,
                                                                       std::int64_t now_ms) {
  std::map<std::string, std::vector<CarriedLine>> by_device;
  const std::vector<std::string_view> lines = text_lines(text);
  // A log read while it was appended to may end in a torn line: it goes up once it is whole.
  const bool ends_open = !text.empty() && text.back() != '\n';
  for (std::string_view line : lines) {
    if (blank_line(line) || relay::is_refused_relayed_line(line)) continue;
    if (ends_open && line.data() == lines.back().data() && !sync::read_log_json(line)) continue;
    auto stamp = sync::own_stamp(line);
    if (!stamp) continue;
    auto parsed = sync::parse_stamp(*stamp);
    if (!parsed || parsed->device == own_id || sync::beyond_real_clocks(*stamp, now_ms)) continue;
    by_device[parsed->device].push_back({line, std::move(*stamp)});
  }
  return by_device;
}

// The lines of `missing` that are records no line of `text` or of `missing` beats for their key,
// each ending in "\n". A line of `text` too far ahead for any real clock beats nothing.
std::string live_lines_beside(std::string_view text, std::string_view missing,
                              std::int64_t now_ms) {
  std::vector<sync::SyncRecord> records;
  for (auto& record : sync::parse_log(text).records) {
    if (!sync::beyond_real_clocks(record.t, now_ms)) records.push_back(std::move(record));
  }
  const std::size_t from_text = records.size();
  for (auto& record : sync::parse_log(missing).records) records.push_back(std::move(record));
  std::unordered_set<std::string_view> live;
  for (std::size_t index : sync::split_live_superseded(records).live) {
    if (index >= from_text) live.insert(records[index].t);
  }
  std::string added;
  for (std::string_view line : text_lines(missing)) {
    if (auto stamp = sync::own_stamp(line); !stamp || !live.contains(*stamp)) continue;
    added.append(line);
    added += '\n';
  }
  return added;
}

// What a hub copy held when it lacked none of the carried lines it must hold: its blob sha and
// the carried lines' stamps.
std::string carried_digest(std::string_view sha, const std::vector<CarriedLine>& lines) {
  std::vector<std::string_view> stamps;
  stamps.reserve(lines.size());
  for (const CarriedLine& carried : lines) stamps.push_back(carried.stamp);
  std::sort(stamps.begin(), stamps.end());
  std::string text(sha);
  for (std::string_view stamp : stamps) {
    text += '\n';
    text += stamp;
  }
  return sha256_hex(text);
}

// The hub copy of `device`'s log (empty when the hub has none) with the carried lines it lacks
// by their own stamp, save those that a line of the copy or another carried one beats for their
// key; nullopt when it lacks none. A copy grown past compaction's bound is compacted, as its
// owner's log would be.
std::optional<std::string> with_carried_lines(std::string_view hub_text,
                                              const std::vector<CarriedLine>& lines,
                                              std::string_view dotted_ds,
                                              const std::string& device, std::int64_t now_ms) {
  std::unordered_set<std::string> held;
  for (std::string_view line : text_lines(hub_text)) {
    if (auto stamp = sync::own_stamp(line)) held.insert(std::move(*stamp));
  }
  std::string missing;
  for (const CarriedLine& carried : lines) {
    if (!held.insert(carried.stamp).second) continue;
    missing.append(carried.line);
    missing += '\n';
  }
  if (missing.empty()) return std::nullopt;
  std::string added = live_lines_beside(hub_text, missing, now_ms);
  if (added.empty()) return std::nullopt;
  std::string text = blank_line(hub_text)
                         ? merged_text(sync::log_header_line(dotted_ds, device) + "\n", added)
                         : merged_text(hub_text, added);
  sync::ParsedLog parsed = sync::parse_log(text);
  if (sync::compaction_due(parsed.records.size(), sync::count_live(parsed.records))) {
    text = sync::compacted_log_text(text, dotted_ds, device, now_ms);
  }
  return text;
}

// Tries to add carried lines to one hub copy; another writer's copy in between is read again.
constexpr int kCarryAttempts = 3;

// How one name of the round ended.
enum class NameEnd { Done, Skipped, OutOfTime };

// One round's transfers and counts.
class Round {
 public:
  Round(const HubRoundInputs& inputs, const sync::RootFolder& folder, HubState& state,
        std::chrono::steady_clock::time_point deadline)
      : in_(inputs), folder_(folder), state_(state), deadline_(deadline) {}

  std::string_view own_id() const { return device_of(in_.own_file); }

  // A conflict is counted and passed over, an entry at fault is skipped; any other error ends
  // the round. No transfer starts past the deadline.
  Result<NameEnd> run_name(const std::string& name, const std::optional<std::string>& local,
                           const std::optional<std::string>& remote) {
    HubFacts facts;
    if (local) facts.hash = sha256_hex(*local);
    facts.remote = remote;
    const Seen* known = nullptr;
    if (auto it = state_.find(name); it != state_.end()) known = &it->second;
    if (known && known->agreed()) facts.seen = *known;
    facts.own = name == in_.own_file;
    HubAction action = decide_hub_action(facts);
    // Another device's log that is not here: what its hub copy brought lies in the relayed log,
    // so it is fetched again only once the hub copy changed.
    if (!local && !facts.own && remote) {
      const bool brought = facts.seen && facts.seen->remote == *remote &&
                           facts.seen->local == sha256_hex("");
      action = brought ? HubAction::Skip : HubAction::Download;
    }
    const bool fetches = action == HubAction::Download || action == HubAction::Merge;
    // A hub copy that failed before is left until it changes, so a round's time goes to the
    // names it can still bring in.
    if (fetches && known && !known->failed.empty() && known->failed == *remote) {
      return NameEnd::Skipped;
    }
    if (action != HubAction::Skip && in_.now() >= deadline_) return NameEnd::OutOfTime;
    if (fetches && holds_other_than_a_file(folder_, name)) return NameEnd::Skipped;
    Status done = ok_status();
    switch (action) {
      case HubAction::Skip:
        if (local && remote) state_[name] = Seen{*remote, *facts.hash};
        break;
      case HubAction::Upload:
        done = facts.own && remote && !(facts.seen && facts.seen->remote == *remote)
                   ? upload_own(name, *local, *remote)
                   : upload(name, *local, *facts.hash, remote.value_or(""));
        break;
      case HubAction::Download:
        done = download(name, local, *remote);
        break;
      case HubAction::Merge:
        done = merge(name, *local, *remote);
        break;
    }
    if (done) return NameEnd::Done;
    if (is_conflict(done.error())) {
      ++result.retry;
      return NameEnd::Done;
    }
    if (done.error().message == kGoneFromHub || is_bad_content(done.error())) {
      state_[name].failed = *remote;
      return NameEnd::Skipped;
    }
    // Fetched again once the place is a file.
    if (done.error().message == kRelayedLogBlocked) return NameEnd::Skipped;
    return done.error();
  }

  // Carries the lines of `device` that the relayed log holds to its hub copy, made when the
  // hub has none (`listed`: the listing's blob sha), so that a device on the relay and the hub
  // bridges the devices that are on only one of them. Only for a device whose log is not here:
  // the logs here stay as their owners wrote them, and go up as they are.
  Result<NameEnd> carry(const std::string& device, const std::vector<CarriedLine>& lines,
                        const std::optional<std::string>& listed) {
    const std::string name = device + ".jsonl";
    std::optional<github::RemoteFile> hub;
    if (auto cached = fetched_.find(name); cached != fetched_.end()) {
      hub = std::move(cached->second);
      if (hub->sha.empty()) hub->sha = listed.value_or("");
    } else if (!listed) {
      hub = github::RemoteFile{};
    }
    if (auto known = state_.find(name); known != state_.end()) {
      const std::string sha = hub ? hub->sha : *listed;
      if (known->second.bridged == carried_digest(sha, lines)) return NameEnd::Done;
      if (listed && !known->second.failed.empty() && known->second.failed == *listed) {
        return NameEnd::Skipped;
      }
    }
    for (int attempt = 0; attempt < kCarryAttempts; ++attempt) {
      if (in_.now() >= deadline_) return NameEnd::OutOfTime;
      if (!hub) {
        auto fetched = fetch_remote_file(in_.target, name);
        if (!fetched) {
          if (!is_bad_content(fetched.error())) return fetched.error();
          if (listed) state_[name].failed = *listed;
          return NameEnd::Skipped;
        }
        if (fetched->text.size() > in_.max_log_bytes) return NameEnd::Skipped;
        // Gone since it was listed: made again.
        if (!fetched->exists) fetched = github::RemoteFile{};
        // What the copy brings goes to the relayed log first, as any hub copy's lines.
        if (auto kept = keep_in_relayed_log(name, fetched->text, std::nullopt); !kept) {
          if (kept.error().message == kRelayedLogBlocked) return NameEnd::Skipped;
          return kept.error();
        }
        hub = std::move(*fetched);
      }
      auto text = with_carried_lines(hub->text, lines, in_.dotted_ds, device, in_.wall_ms());
      if (!text) {
        if (!hub->sha.empty()) {
          Seen held{hub->sha, sha256_hex("")};
          held.bridged = carried_digest(hub->sha, lines);
          state_[name] = std::move(held);
        }
        return NameEnd::Done;
      }
      if (text->size() > in_.max_log_bytes) return NameEnd::Skipped;
      // Any relay peer can name devices in its lines: a new copy is made only while the hub
      // folder stays listable whole, since a longer listing would stop every device's round.
      const bool makes = hub->sha.empty();
      if (makes && hub_entries + 1 >= kHubListingEntriesShown) return NameEnd::Skipped;
      auto sent = upload_device_log(in_.target, name, *text, hub->sha);
      if (sent) {
        if (makes) ++hub_entries;
        ++result.up;
        Seen carried{*sent, sha256_hex("")};
        carried.bridged = carried_digest(*sent, lines);
        state_[name] = std::move(carried);
        return NameEnd::Done;
      }
      if (!is_conflict(sent.error())) return sent.error();
      hub.reset();
    }
    ++result.retry;
    return NameEnd::Done;
  }

  HubSyncResult result;
  // Entries of the hub folder, as listed and made since.
  std::size_t hub_entries = 0;

 private:
  Status upload(const std::string& name, const std::string& text, const std::string& hash,
                const std::string& sha) {
    auto sent = upload_device_log(in_.target, name, text, sha);
    if (!sent) return sent.error();
    ++result.up;
    state_[name] = Seen{*sent, hash};
    return ok_status();
  }

  // This device's log, whose hub copy changed since this device last saw it: a bridge carried
  // up a line stamped as this device by a relay peer, or the copy holds lines of a log here
  // that was wiped. The copy's lines of this device's id that the log lacks are appended to it
  // first, the live ones, so that the upload drops none and the bridge stops carrying them.
  Status upload_own(const std::string& name, const std::string& local, const std::string& remote) {
    // An own log read in the middle of an append ends torn; lines taken now would close that end
    // as a bad line for good: it goes up as it is, and the next round takes what it lacks.
    if (!local.empty() && local.back() != '\n') return upload(name, local, sha256_hex(local), remote);
    auto hub = fetch_remote_file(in_.target, name);
    if (!hub && !is_bad_content(hub.error())) return hub.error();
    // A copy gone, too large or at fault is replaced whole, as before.
    if (!hub || !hub->exists || hub->text.size() > in_.max_log_bytes) {
      return upload(name, local, sha256_hex(local), remote);
    }
    std::unordered_set<std::string> held;
    sync::each_stamped_line(local, [&held](std::string_view, std::string_view stamp) {
      held.emplace(stamp);
      return true;
    });
    const std::int64_t now_ms = in_.wall_ms();
    auto by_device = stamped_lines_by_device(hub->text, {}, now_ms);
    std::string missing;
    for (const CarriedLine& line : by_device[std::string(own_id())]) {
      if (!held.insert(line.stamp).second) continue;
      missing.append(line.line);
      missing += '\n';
    }
    std::string added = missing.empty() ? std::string() : live_lines_beside(local, missing, now_ms);
    const std::string grown = added.empty() ? local : merged_text(local, added);
    if (added.empty() || grown.size() > in_.max_log_bytes) {
      return upload(name, local, sha256_hex(local), hub->sha);
    }
    auto written = write_jsonl_atomic(folder_, name, grown, local, own_id(), in_.max_log_bytes);
    if (!written) return written.error();
    ++result.down;
    // As a read does: the next edit is stamped above every line of this device's log.
    if (in_.follow_stamp) {
      std::optional<std::string> greatest;
      sync::each_stamped_line(added, [&greatest](std::string_view, std::string_view stamp) {
        sync::keep_greatest_stamp(greatest, stamp);
        return true;
      });
      if (greatest) in_.follow_stamp(*greatest);
    }
    return upload(name, *written, sha256_hex(*written), hub->sha);
  }

  // The own log is written here; another device's log only by its owner, since a folder
  // synchroniser carries it from there and a second writer makes conflict copies.
  Status download(const std::string& name, const std::optional<std::string>& local,
                  const std::string& remote) {
    auto hub = fetch(name);
    if (!hub) return hub.error();
    if (name != in_.own_file) {
      if (auto kept = keep_in_relayed_log(name, hub->text, local); !kept) return kept;
      state_[name] = Seen{remote, sha256_hex(local.value_or(""))};
      // Kept for the carry of relayed lines at the round's end.
      if (!local) fetched_[name] = std::move(*hub);
      return ok_status();
    }
    auto written =
        write_jsonl_atomic(folder_, name, hub->text, local, own_id(), in_.max_log_bytes);
    if (!written) return written.error();
    ++result.down;
    state_[name] = Seen{remote, sha256_hex(*written)};
    return ok_status();
  }

  // Only for another device's log, which stays as its owner wrote it: the hub copy's lines it
  // lacks go to the relayed log, and the union goes up when the hub lacks some of its lines.
  Status merge(const std::string& name, const std::string& local, const std::string& remote) {
    auto hub = fetch(name);
    if (!hub) return hub.error();
    std::string merged = merged_text(local, hub->text);
    // Both sides stay as they are: each is still read whole where it lies.
    if (merged.size() > in_.max_log_bytes) return log_too_large(name, in_.max_log_bytes);
    if (auto kept = keep_in_relayed_log(name, hub->text, local); !kept) return kept;
    const std::string hash = sha256_hex(local);
    if (merged == hub->text) {
      state_[name] = Seen{remote, hash};
      return ok_status();
    }
    ++result.up;
    auto sent = upload_device_log(in_.target, name, merged, remote);
    if (!sent) return sent.error();
    state_[name] = Seen{*sent, hash};
    return ok_status();
  }

  // The hub copy, refused when it is gone or larger than the store reads.
  Result<github::RemoteFile> fetch(const std::string& name) {
    auto hub = fetch_remote_file(in_.target, name);
    if (!hub) return hub.error();
    // Gone since the listing: an empty text would stand for a log that has lines.
    if (!hub->exists) return CommandError::other(std::string(kGoneFromHub));
    if (hub->text.size() > in_.max_log_bytes) return log_too_large(name, in_.max_log_bytes);
    return hub;
  }

  // Appends the lines of `name`'s hub copy that neither its owner's log here nor the relayed
  // log holds to this device's relayed log, which only this device writes.
  Status keep_in_relayed_log(const std::string& name, const std::string& hub_text,
                             const std::optional<std::string>& local) {
    const std::string owner(device_of(name));
    const std::unordered_set<std::string> beaten =
        beaten_stamps(folder_, sync::relayed_log_name(own_id()), hub_text, local, in_.wall_ms());
    std::vector<relay::RelayedLine> lines;
    const std::vector<std::string_view> hub_lines = text_lines(hub_text);
    // A copy read while its owner appended may end in a torn line: kept, its stamp would stand
    // for the whole line the next copy brings, and the edit would never land here.
    const bool ends_open = !hub_text.empty() && hub_text.back() != '\n';
    for (std::string_view line : hub_lines) {
      if (blank_line(line)) continue;
      if (ends_open && line.data() == hub_lines.back().data() && !sync::read_log_json(line)) {
        continue;
      }
      if (auto stamp = sync::own_stamp(line); stamp && beaten.contains(*stamp)) continue;
      lines.push_back({owner, std::string(line)});
    }
    // Beside the hub's state in the data folder: the store lock and the relayed log's mark.
    const relay::RelaySession session = relayed_session(in_);
    std::vector<std::string> passed_over;
    auto kept = relay::apply_pulled_ops(session, lines, &passed_over);
    if (!kept) return kept.error();
    if (!passed_over.empty()) return CommandError::other(std::string(kRelayedLogBlocked));
    if (*kept > 0) ++result.down;
    return ok_status();
  }

  const HubRoundInputs& in_;
  const sync::RootFolder& folder_;
  HubState& state_;
  std::chrono::steady_clock::time_point deadline_;
  // Hub copies this round fetched of logs that are not here, by name.
  std::map<std::string, github::RemoteFile> fetched_;
};

std::string_view without_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

void to_json(ordered_json& j, const HubSyncResult& r) {
  j = ordered_json{{"up", r.up}, {"down", r.down}, {"files", r.files}, {"retry", r.retry}};
  if (!r.skipped.empty()) j["skipped"] = r.skipped;
}

HubAction decide_hub_action(const HubFacts& f) {
  if (!f.hash) return f.remote ? HubAction::Download : HubAction::Skip;
  if (!f.remote) return HubAction::Upload;
  bool local_changed = !f.seen || *f.hash != f.seen->local;
  if (!f.seen) return f.own ? HubAction::Upload : HubAction::Merge;
  if (f.own) return local_changed ? HubAction::Upload : HubAction::Skip;
  if (*f.remote != f.seen->remote) return local_changed ? HubAction::Merge : HubAction::Download;
  return local_changed ? HubAction::Upload : HubAction::Skip;
}

std::vector<std::pair<std::string, std::string>> contents_file_names(const json& listing) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!listing.is_array()) return out;
  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    auto name = entry.find("name");
    auto sha = entry.find("sha");
    if (type == entry.end() || name == entry.end() || sha == entry.end()) continue;
    if (!type->is_string() || *type != "file" || !name->is_string() || !sha->is_string()) continue;
    out.emplace_back(name->get<std::string>(), sha->get<std::string>());
  }
  return out;
}

Result<HubSyncResult> github_sync_body(const HubRoundInputs& in) {
  const auto deadline = in.now() + in.time_limit;
  HubState state = load_hub_state(in.state_path);
  const HubTarget& target = in.target;
  if (!github::github_name_ok(target.owner) || !github::github_name_ok(target.repo) ||
      !github::repo_path_ok(target.hub_folder)) {
    return CommandError::other(std::string(github::kBadRepoPathText));
  }
  auto token = github::github_token();
  if (!token) return token.error();
  auto client = shared_http_client();
  if (!client) return client.error();
  auto listing = list_hub_folder(*client, target, *token);
  if (!listing) return listing.error();

  // Only device logs travel. Any other hub name (notes, a synchroniser's copy, a relayed log,
  // a temporary file, "_history") is named and never fetched, so it costs the round nothing
  // and leaves nothing in the state.
  std::set<std::string> names;
  std::vector<std::string> not_logs;
  for (const auto& [name, sha] : listing->files) {
    if (sync::is_device_log_name(name)) {
      names.insert(name);
    } else {
      not_logs.push_back(name);
    }
  }
  // Made only when the hub has a log to put there.
  auto folder = sync::open_root_folder(in.root, in.log_folder, /*create=*/!names.empty());
  if (!folder) return folder.error();
  if (!folder->has_value()) return HubSyncResult{.skipped = std::move(not_logs)};
  auto local = read_local_logs(**folder, in.own_file, in.max_log_bytes);
  if (!local) return local.error();
  for (const auto& [name, text] : local->texts) names.insert(name);
  for (const auto& name : local->unreadable) names.insert(name);
  // Entries an older round kept for such names describe nothing the mirror carries.
  std::erase_if(state, [](const auto& entry) { return !sync::is_device_log_name(entry.first); });
  // The relayed log no longer holds the last line a hub copy brought (deleted, cut, put back
  // to an older version): the hub copies of logs that are not here, whose lines only it kept,
  // are fetched again; apply skips what the logs still hold.
  const relay::RelaySession relayed = relayed_session(in);
  const std::optional<std::string> lost = relay::lost_relayed_mark(relayed);
  if (lost) {
    std::erase_if(state, [&](const auto& entry) {
      return entry.first != in.own_file && !local->texts.contains(entry.first) &&
             !local->unreadable.contains(entry.first);
    });
    // Saved before the lost mark goes, as the relay saves its cursor reset: the round's applies
    // then leave a new mark, whether or not the lost line comes back with them.
    if (save_hub_state(in.state_path, state)) relay::forget_relayed_mark(relayed, *lost);
  }

  Round round(in, **folder, state, deadline);
  round.result.files = names.size();
  round.result.skipped = std::move(not_logs);
  // Whether the round goes on after a name; the state is saved before it stops.
  auto went_on = [&](const std::string& name, const Result<NameEnd>& end) -> Status {
    if (!end) {
      save_hub_state(in.state_path, state);
      return end.error();
    }
    if (*end == NameEnd::Skipped) round.result.skipped.push_back(name);
    if (*end == NameEnd::OutOfTime) {
      save_hub_state(in.state_path, state);
      return CommandError::other(
          "GitHub 동기화가 " + std::to_string(in.time_limit.count() / 1000) +
          "초 제한에 닿아 멈췄습니다 — 남은 파일은 다음 동기화에서 이어집니다");
    }
    return ok_status();
  };
  for (const auto& name : names) {
    if (local->unreadable.contains(name)) {
      round.result.skipped.push_back(name);
      continue;
    }
    if (listing->others.contains(name)) {
      round.result.skipped.push_back(not_a_file_on_hub(name));
      continue;
    }
    std::optional<std::string> text, remote;
    if (auto it = local->texts.find(name); it != local->texts.end()) text = it->second;
    if (auto it = listing->files.find(name); it != listing->files.end()) remote = it->second;
    if (Status on = went_on(name, round.run_name(name, text, remote)); !on) return on.error();
  }
  // The lines the relay brought of devices whose logs are not here go up to their hub copies.
  const std::string_view own_id = device_of(in.own_file);
  auto relayed_text = sync::read_root_text(**folder, sync::relayed_log_name(own_id));
  if (relayed_text && relayed_text->has_value()) {
    round.hub_entries = listing->files.size() + listing->others.size();
    for (const auto& [device, lines] :
         stamped_lines_by_device(**relayed_text, own_id, in.wall_ms())) {
      const std::string name = device + ".jsonl";
      if (local->texts.contains(name) || local->unreadable.contains(name) ||
          listing->others.contains(name)) {
        continue;
      }
      std::optional<std::string> remote;
      if (auto it = listing->files.find(name); it != listing->files.end()) remote = it->second;
      if (Status on = went_on(name, round.carry(device, lines, remote)); !on) return on.error();
    }
  }
  save_hub_state(in.state_path, state);
  std::sort(round.result.skipped.begin(), round.result.skipped.end());
  // A name may be passed over by its own step and by the carry.
  round.result.skipped.erase(std::unique(round.result.skipped.begin(), round.result.skipped.end()),
                             round.result.skipped.end());
  return round.result;
}

Result<HubSyncResult> tavsync_gh(const sync::DeviceEnv& device, std::string_view root,
                                 std::string_view ds, std::string_view owner,
                                 std::string_view repo, std::string_view branch,
                                 std::string_view dir) {
  auto context = sync::open_sync_context(device, root);
  if (!context) return context.error();
  auto dataset = sync::parse_dataset(context->root, ds);
  if (!dataset) return dataset.error();

  HubTarget target;
  std::string folder(without_slashes(trim_unicode_space(dir)));
  target.owner = std::string(trim_unicode_space(owner));
  target.repo = std::string(trim_unicode_space(repo));
  target.branch = std::string(trim_unicode_space(branch));
  if (target.branch.empty()) target.branch = "main";
  target.hub_folder = (folder.empty() ? "" : folder + "/") + std::string(ds) + "/log";

  auto device_id = sync::open_device(*context);
  if (!device_id) return device_id.error();

  HubRoundInputs inputs;
  inputs.target = std::move(target);
  inputs.own_file = *device_id + ".jsonl";
  inputs.state_path = hub_state_path(context->data_dir, context->root, ds, inputs.target);
  inputs.root = dataset->root;
  inputs.log_folder = dataset->log_folder();
  inputs.dotted_ds = dataset->dotted;
  inputs.follow_stamp = [&context](std::string_view greatest) {
    if (auto clock = context->device->clock->lock()) {
      clock->receive(greatest, context->device->now_ms());
    }
  };
  return github_sync_body(inputs);
}

}  // namespace kvl::ghsync
