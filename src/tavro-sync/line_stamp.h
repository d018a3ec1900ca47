// The stamp that identifies a log line wherever lines are told apart by stamp: applying pulled
// lines, the relayed log's marks and known stamps, compaction and the hub round.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvl::sync {

// The member "t" of a line that the log reader takes as a valid record. A value may hold
// members named "t" of its own, and a torn or bad line carries none that counts: keyed by
// either, a line would stand for another device's real one. Nullopt for headers, bad lines
// and blank lines.
std::optional<std::string> own_stamp(std::string_view line);

}  // namespace kvl::sync
