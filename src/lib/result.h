// The value-or-error result that crosses every command boundary.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kvl {

enum class ErrorKind { NotFound, Other };

struct CommandError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;

  static CommandError other(std::string message) { return {ErrorKind::Other, std::move(message)}; }
  static CommandError not_found(std::string message) {
    return {ErrorKind::NotFound, std::move(message)};
  }
  bool operator==(const CommandError&) const = default;
};

// The one text the page receives for a failed command: "Not found: " marks the kind.
std::string command_error_text(const CommandError& error);

// A file-system failure as the page sees it: the system's message and " (os error N)".
CommandError io_error_text(const std::error_code& ec);
std::string os_error_message(const std::error_code& ec);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(CommandError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const CommandError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CommandError> v_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace kvl
