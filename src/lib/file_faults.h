// A test hook in the file layer: makes a chosen write, flush or rename fail as a full disk or
// a broken device would, so tests can show what a failure in the middle leaves behind.
#pragma once

#include <system_error>

namespace kvl {

enum class FileStep { Write, Flush, Rename };

// The `nth` (1 for the next) later step of this kind in this process fails with `error`; the
// others go through. One armed fault per kind; arming again replaces it.
void fail_nth_file_step(FileStep step, int nth, std::error_code error);
void clear_file_faults();

// The file layer asks before each step: an error when this step is the one to fail.
std::error_code injected_file_fault(FileStep step);

}  // namespace kvl
