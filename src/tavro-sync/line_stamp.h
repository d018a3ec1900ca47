// The stamp that identifies a log line wherever lines are told apart by stamp: applying pulled
// lines, the relayed log's marks and known stamps, adopting, compaction and the hub round.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvl::sync {

// The top-level member "t" of a line that the log reader takes as one JSON object other than a
// header, when it is a string (a repeated member keeps its later value). A value may hold
// members named "t" of its own and a torn line may end in one: keyed by either, a line would
// stand for another device's real one. Nullopt for headers, blank lines, text that is no
// object and a line holding a line feed.
std::optional<std::string> own_stamp(std::string_view line);

// Calls `visit(line, own stamp)` for each line of a log text that has an own stamp, in file
// order, the line without its "\r\n" or "\n"; stops when it answers false. One reader serves
// the whole text.
using StampedLineVisitor = std::function<bool(std::string_view line, std::string_view stamp)>;
void each_stamped_line(std::string_view text, const StampedLineVisitor& visit);

}  // namespace kvl::sync
