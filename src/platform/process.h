// Starting other programs: one left to run on its own, and one waited for with its output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"

namespace kvl::platform {

// Starts the program in a session of its own with no input, no output and none of our open
// descriptors; it is never waited for by the caller (a thread of ours reaps it when it ends).
// Fails with the system's error text.
Status start_detached(const std::filesystem::path& program);

// Runs the program with the arguments and no input, reading its output and error streams
// together, and waits for it. A non-zero exit fails with "<program>: " and the first 300
// characters of its error stream; one that outlives `limit` is killed and fails with
// "<program>: timed out"; a failure to start with "<program>: <system error text>".
Status run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit);

}  // namespace kvl::platform
