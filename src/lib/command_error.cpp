/*
 * Turns command errors and system error codes into the texts the page sees. NotFound errors get a
 * "Not found: " prefix, and system or generic codes end with " (os error N)" carrying their
 * numeric value.
 */
#include "lib/result.h"

namespace kvl {

std::string command_error_text(const CommandError& error) {
  if (error.kind == ErrorKind::NotFound) return "Not found: " + error.message;
  return error.message;
}

std::string os_error_message(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

CommandError io_error_text(const std::error_code& ec) {
  return CommandError::other(os_error_message(ec));
}

}  // namespace kvl
