/*
 * Reads one NAME=URL option and sets that service's base URL override, refusing an unknown name or
 * an empty URL.
 */
#include "harness/endpoint_option.h"

#include "lib/endpoints.h"

namespace kvl::harness {

std::string apply_endpoint_option(const std::string& text) {
  auto eq = text.find('=');
  // Splits at the first "=", so the URL itself may contain "=".
  if (eq == std::string::npos || eq + 1 == text.size()) {
    return "--endpoint wants NAME=URL, not \"" + text + "\"";
  }
  std::string name = text.substr(0, eq);
  if (!known_endpoints().contains(name)) return "unknown service \"" + name + "\" for --endpoint";
  set_endpoint_override(name, text.substr(eq + 1));
  return "";
}

}  // namespace kvl::harness
