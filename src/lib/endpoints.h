// Base URLs of outside services. Each feature names its service and default; tests and
// kvl-harness replace them so nothing reaches the real services.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kvl {

// The base URL of service `name` (a lower-case id such as "youtube"), without a trailing "/".
std::string endpoint_base(std::string_view name, std::string_view default_base);

// Replaces one service's base URL for the rest of the process (tests, kvl-harness).
void set_endpoint_override(std::string_view name, std::string_view base);
void clear_endpoint_overrides();

// The service ids that can be replaced, with what they are; kept current for `kvl-harness --help`.
const std::map<std::string, std::string, std::less<>>& known_endpoints();

}  // namespace kvl
