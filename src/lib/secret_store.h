// The user's keys and tokens, kept only in the system's credential store.
//
// A credential is named by a service and an account ("Kinvale" and "github"). The program
// writes and deletes only under its own service; reading falls back to the names written by
// the maker's other programs. Secrets never reach the page, a log or a file of ours.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kvl {

inline constexpr std::string_view kOwnSecretService = "Kinvale";

// One credential's name. Its target text is service, "-" and account.
struct SecretName {
  std::string service;
  std::string account;

  std::string target() const { return service + "-" + account; }
  bool operator==(const SecretName&) const = default;
  auto operator<=>(const SecretName&) const = default;
};

// A credential store. Every call may run on any thread.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The stored bytes as stored; nullopt when no credential has that name. An error means the
  // store could not be asked or the credential could not be read; reachable() tells which.
  virtual Result<std::optional<std::string>> read(const SecretName& name) = 0;
  // Several credentials, each answered as read() answers it; by default read in turn. A store
  // that can answer them all in one request does so.
  virtual std::vector<Result<std::optional<std::string>>> read_many(
      const std::vector<SecretName>& names);
  // Whether the store itself answers. A failed read from a reachable store concerns that one
  // credential (locked, damaged), so it counts as absent; an unreachable store is an error.
  virtual bool reachable() { return false; }
  // Creates or replaces the credential. The error message is the store's own.
  virtual Status write(const SecretName& name, std::string_view value) = 0;
  // Removing a credential that does not exist succeeds.
  virtual Status remove(const SecretName& name) = 0;
};

// Installs the process-wide store (the app installs the Secret Service at start; tests and
// kvl-harness --secrets memory install the in-memory one). Until then every secret operation
// fails with "no credential store is available".
void set_secret_backend(std::unique_ptr<SecretBackend> backend);
std::shared_ptr<SecretBackend> secret_backend();

// Credentials held in this process only.
std::unique_ptr<SecretBackend> make_memory_secret_backend();

// The credential of that exact name as text; nullopt when it is missing, unreadable, empty or
// not UTF-8. Not trimmed. Fails only when the store cannot be reached.
Result<std::optional<std::string>> read_generic_credential(const SecretName& name);

// The secret for an account: own service first, then "Sorrelby", then "Brindlewood"
// ("Brindlewood-OpenRouter" for "openrouter"), moving on only when a name is absent. A value
// that is blank after trimming is none. Answered as stored, untrimmed.
Result<std::optional<std::string>> read_secret(std::string_view account);

// Stores the trimmed value under the own service; a blank value deletes the credential.
// Fails with "Credential Manager save failed: " and the store's message.
Status save_secret(std::string_view account, std::string_view value);

// Deletes the own credential; one that does not exist counts as deleted.
Status delete_secret(std::string_view account);

// Where each account's secret was found: "own" (own service or "Sorrelby"), "bwd"
// ("Brindlewood") or "". A blank credential counts as found here.
Result<std::vector<std::string>> secrets_status(const std::vector<std::string>& accounts);

// The names read_secret tries, in order.
std::vector<SecretName> secret_read_order(std::string_view account);

}  // namespace kvl
