// One relay round: push this device's unacknowledged lines, pull the other devices' lines
// after the saved cursor, save the state.
#pragma once

#include <chrono>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "relay/session.h"
#include "relay/wire.h"

namespace kvl::relay {

inline constexpr size_t kPushBatchLines = 500;
inline constexpr int kMaxPullRequests = 200;

struct RelayRoundResult {
  uint64_t up = 0;
  uint64_t down = 0;
  bool gap = false;
  // Other devices' logs that are a link or special file, whose lines were passed over (they
  // are pulled again by the next round); in the answer only when there are some.
  std::vector<std::string> skipped;
  bool operator==(const RelayRoundResult&) const = default;
};
void to_json(ordered_json& j, const RelayRoundResult& r);

struct PendingLine {
  std::string stamp;
  std::string_view line;
};

// This device's lines of `log_text` whose stamp is greater than `acked` and ends with
// "/<device_id>", in file order; headers are never offered.
std::vector<PendingLine> pending_own_lines(std::string_view log_text, std::string_view acked,
                                           std::string_view device_id);

// {"dev":…,"ops":[{"ds":…,"line":…},…]}, compact.
std::string push_batch_text(std::string_view device_id, std::string_view dotted_ds,
                            std::span<const PendingLine> lines);

// One gzip member: the fixed header 1f 8b 08 00 00 00 00 00 00 ff, deflate at level 6, the
// CRC-32 and the length.
Result<std::string> gzip_member(std::string_view text);

struct RoundOptions {
  std::chrono::milliseconds request_limit = kRelayRequestLimit;
};

// The round for an open session; the state file is written only when the round succeeds.
Result<RelayRoundResult> relay_round_body(const RelaySession& session,
                                          const RoundOptions& options = {});

}  // namespace kvl::relay
