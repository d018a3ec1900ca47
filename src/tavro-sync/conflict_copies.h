// Folding a folder synchroniser's conflict copies of this device's files back into them.
// Every file this device writes in a sync root has one writer, but a synchroniser that meets
// two versions keeps one and renames the other aside, and deletes the oldest copies once it
// holds too many: a line that lives only in a copy is lost when the copy goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "tavro-sync/root_dir.h"

namespace kvl::sync {

// The file in a log folder that holds the lines this device received from the relay for other
// devices: only this device writes it, and every reader merges it like any log.
std::string relayed_log_name(std::string_view device_id);
// Whether `name` is some device's relayed log: lines every device has from their owners.
bool is_relayed_log_name(std::string_view name);

// Whether `name` is a synchroniser's copy of the file "<stem>.jsonl": the stem followed by
// anything that cannot continue a device id ("<stem>.sync-conflict-….jsonl",
// "<stem> (conflicted copy …).jsonl", "<stem> (1).jsonl"). The device's relayed log is never a
// copy of its own log.
bool is_conflict_copy_name(std::string_view name, std::string_view stem,
                           std::string_view device_id);

// The copies in `names` of `target` ("<stem>.jsonl") for device `device_id`.
std::vector<std::string> conflict_copies_of(const std::vector<std::string>& names,
                                            std::string_view target, std::string_view device_id);

// Claims each of `copies` (names in the open `log_folder`) by renaming it to a name of this
// process's own, still a copy's name; appends to `target` every valid line of the claimed
// copies that `target` does not hold yet, then removes each claimed copy that did not change
// while it was read. What is written to a copy's name after its claim is left for the next
// fold. A header starts a target that is missing or empty. A copy of a newer format, or one
// that cannot be read, goes back to its name. The caller holds the file's locks. Answers how
// many lines were appended.
Result<std::uint64_t> fold_conflict_copies(const RootFolder& log_folder,
                                           std::string_view target,
                                           const std::vector<std::string>& copies,
                                           std::string_view dotted_ds,
                                           std::string_view device_id);

// Lists `log_folder` and folds the copies of this device's own log and of its relayed log into
// them. A listing that fails folds nothing.
Result<std::uint64_t> fold_own_conflict_copies(const RootFolder& log_folder,
                                               std::string_view dotted_ds,
                                               std::string_view device_id);

}  // namespace kvl::sync
