// Device logs: one JSON Lines file per device and dataset, a header line and then one stamped
// record line per change. Writers emit exactly one form; the reader is tolerant of what other
// devices, older builds and synchronised folders leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kvl::sync {

// One log line {r, f, v, t}. A field line (with `f`) sets field f of record r (a null v removes
// it); a whole-record line (no `f`, v always null) hides the record as of its stamp.
struct SyncRecord {
  std::string r;
  std::optional<std::string> f;
  json v;
  std::string t;
};

struct ParsedLog {
  // The valid records in file order; a record's index is its position.
  std::vector<SyncRecord> records;
  std::optional<json> header;  // the first header line's object
  std::uint64_t bad = 0;       // lines neither blank, nor headers, nor valid records
  bool too_new = false;        // a header announced a newer format: records empty, bad 0
};

// {"tavro":"log","v":1,"ds":DS,"dev":DEV} for the dotted dataset name and the device id.
std::string log_header_line(std::string_view dotted_name, std::string_view device_id);

// The record's line, members r, f (when present), v, t, no spaces; without "\n".
std::string record_line(const SyncRecord& record);
void append_record_line(std::string& out, const SyncRecord& record);

// Reads a whole log text. Never fails: unusable lines are counted in `bad`. Each line's tree
// may take about `max_line_tree_bytes` (as an outside answer's); a line of tiny values that
// would take more is a bad line.
ParsedLog parse_log(std::string_view text, std::size_t max_line_tree_bytes = kMaxAnswerTreeBytes);

// One valid record line as the reader met it. The texts point into the reader's copy of the
// line and live only during the visit; the value may be moved out.
struct RecordView {
  std::string_view r;
  std::optional<std::string_view> f;
  json v;
  std::string_view t;
};
using RecordVisitor = std::function<void(RecordView&)>;

struct LogScan {
  std::optional<json> header;  // the first header line's object, or the too-new one
  std::uint64_t bad = 0;
  bool too_new = false;  // the scan stopped at a header of a newer format; bad is then 0
};

// parse_log without collecting: visits every valid record in file order. A header of a newer
// format stops the scan, after the records before it were visited.
LogScan scan_log(std::string_view text, const RecordVisitor& visit,
                 std::size_t max_line_tree_bytes = kMaxAnswerTreeBytes);

// Whether parse_log would find the log too new, without reading the lines that cannot be
// headers.
bool announces_newer_format(std::string_view text);

// Nesting beyond this makes a line unreadable, so nothing after the reader recurses on what
// another device wrote.
inline constexpr std::size_t kMaxLogValueDepth = 512;

// The JSON reader of log lines: one value with white space around it, numbers kept as read
// (integer literals that fit 64 bits as integers; -0, larger integers, fractions and exponents
// as doubles), a repeated member keeping its later value. Nullopt for anything else, numbers
// beyond the double range, nesting beyond kMaxLogValueDepth and a tree over the budget included.
std::optional<json> read_log_json(std::string_view text,
                                  std::size_t max_tree_bytes = kMaxAnswerTreeBytes);

}  // namespace kvl::sync
