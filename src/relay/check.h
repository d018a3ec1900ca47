// Whether an address, the stored token and a dataset work together, before sync relies on
// them. Saves nothing.
#pragma once

#include <string>

#include "relay/session.h"
#include "relay/wire.h"

namespace kvl::relay {

// The server's version ("?" when its health answer names none), once a one-op pull passes.
Result<std::string> relay_check_body(const RelaySession& session,
                                     std::chrono::milliseconds request_limit = kRelayRequestLimit);

}  // namespace kvl::relay
