// The "--endpoint NAME=URL" option of the test programs (kvl-harness, kinvale-test).
#pragma once

#include <string>

namespace kvl::harness {

// Replaces one outside service's base URL; answers an error text, or "" when it was applied.
std::string apply_endpoint_option(const std::string& text);

}  // namespace kvl::harness
