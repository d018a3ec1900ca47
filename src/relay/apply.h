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

// The text between the first `"t":"` of a line and the next quotation mark; the line is not
// read as JSON, so the first occurrence counts wherever it stands.
std::optional<std::string_view> line_stamp(std::string_view line);

// A JSON object with a top-level member "tavro": a log header, whatever its version.
bool is_header_line(std::string_view line);

// Lines the relay may hand out but that never enter another device's log: one holding a line
// feed (it would become two lines) or a header (a newer version hides the whole log).
bool is_refused_relayed_line(std::string_view line);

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
Result<uint64_t> apply_pulled_ops(const RelaySession& session,
                                  const std::vector<RelayedLine>& lines,
                                  std::vector<std::string>* passed_over = nullptr);

}  // namespace kvl::relay
