// Keeping lines that other devices wrote, as the relay handed them out, in this device's
// relayed log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "relay/session.h"

namespace kvl::relay {

// A JSON object with a top-level member "tavro": a log header, whatever its version.
bool is_header_line(std::string_view line);

// Lines the relay may hand out but that never enter another device's log: one holding a line
// feed (it would become two lines) or a header (a newer version hides the whole log).
bool is_refused_relayed_line(std::string_view line);

// The hub round keeps its state, and the mark of what it put in the relayed log, in this folder
// below the data folder that holds the relay's.
inline constexpr std::string_view kHubStateFolderName = "tavro-gh";

struct RelayedLine {
  std::string dev;
  std::string line;
};

// Appends each line to this device's relayed log ("<own id>.relayed.jsonl" in the session's log
// folder) unless that log or "<dev>.jsonl" already holds its stamp; this device's own lines,
// invalid device ids, lines without a stamp and refused lines are dropped. One append, devices
// in byte order of their ids. Answers how many lines were appended.
// With `passed_over`, a device whose line cannot be appended because the relayed log is a link
// or special file is passed over and the file name added there.
// After an append the relayed log is compacted when it has grown past twice its size after
// the last compaction and 200 lines more; the stamp of the last line appended is kept beside
// the relay state as the mark of what the saved cursor counts as applied (with none appended and
// no mark kept, the last pulled line the relayed log already held). The compaction keeps
// the line of every mark in the data folder, the relay's and the hub's alike.
Result<uint64_t> apply_pulled_ops(const RelaySession& session,
                                  const std::vector<RelayedLine>& lines,
                                  std::vector<std::string>* passed_over = nullptr);

// The mark, when the relayed log no longer holds it: truncated, deleted or replaced by an older
// version, it lost lines that the saved cursor counts as applied, and the relay must be pulled
// again from the start (apply skips what the logs hold). Nullopt while it holds the mark, when
// nothing was marked, and while a link or special file stands in its place.
std::optional<std::string> lost_relayed_mark(const RelaySession& session);
// Once a cursor reset to the start is saved: removes the mark if it is still `lost`, so the
// next check does not reset again before a new line is applied.
void forget_relayed_mark(const RelaySession& session, std::string_view lost);
// When the relayed log lost lines the saved cursor counts as applied: saves the cursor reset to
// the start and forgets the mark. Answers whether it did.
bool reset_cursor_if_relayed_lost(const RelaySession& session);

}  // namespace kvl::relay
