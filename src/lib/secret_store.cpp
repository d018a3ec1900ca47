/*
 * Routes every secret operation through one process-wide SecretBackend. Each call copies the
 * shared pointer under g_backend_mutex, so a backend swapped in by set_secret_backend stays alive
 * until calls already holding it return. Names are checked for NUL before the store is asked.
 * Reads pass through credential_from, so an unreadable credential in a reachable store counts as
 * absent, and writes and deletes touch only the own-service name. secrets_status batches every
 * lookup into one read_many and then replays the answers in read_secret's order.
 */
#include "lib/secret_store.h"

#include <map>
#include <mutex>
#include <optional>

#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl {
namespace {

// Guards only the swap and the copy of g_backend; the backend's own calls run outside it.
std::mutex g_backend_mutex;
std::shared_ptr<SecretBackend> g_backend;

// Map-backed store behind its own mutex; none of its calls returns an error, and reachable()
// answers true.
class MemorySecretBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const SecretName& name) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

  Status write(const SecretName& name, std::string_view value) override {
    std::lock_guard lock(mutex_);
    values_[name] = std::string(value);
    return ok_status();
  }

  Status remove(const SecretName& name) override {
    std::lock_guard lock(mutex_);
    values_.erase(name);
    return ok_status();
  }

  bool reachable() override { return true; }

 private:
  std::mutex mutex_;
  std::map<SecretName, std::string> values_;
};

// An empty pointer means set_secret_backend has not been called or was given null; both become the
// same error.
Result<std::shared_ptr<SecretBackend>> current_backend() {
  auto backend = secret_backend();
  if (!backend) return CommandError::other("no credential store is available");
  return backend;
}

// The store's own message is kept; the prefix says which operation failed.
CommandError prefixed(std::string_view prefix, const CommandError& error) {
  return CommandError::other(std::string(prefix) + error.message);
}

SecretName own_name(std::string_view account) {
  return {std::string(kOwnSecretService), std::string(account)};
}

// Credential stores take C strings: "github\0x" would name the "github" credential.
std::optional<CommandError> refuse_nul(std::string_view prefix, const SecretName& name) {
  auto refused = [&](const char* part) {
    return CommandError::other(std::string(prefix) + part + " holds a NUL character");
  };
  if (name.service.find('\0') != std::string::npos) return refused("service");
  if (name.account.find('\0') != std::string::npos) return refused("account");
  return std::nullopt;
}

}  // namespace

void set_secret_backend(std::unique_ptr<SecretBackend> backend) {
  // The swap moves the old backend into this local, which is destroyed after the lock guard, so
  // the last release of the old backend happens outside the lock.
  std::shared_ptr<SecretBackend> shared = std::move(backend);
  std::lock_guard lock(g_backend_mutex);
  g_backend.swap(shared);
}

std::shared_ptr<SecretBackend> secret_backend() {
  std::lock_guard lock(g_backend_mutex);
  return g_backend;
}

std::unique_ptr<SecretBackend> make_memory_secret_backend() {
  return std::make_unique<MemorySecretBackend>();
}

std::vector<SecretName> secret_read_order(std::string_view account) {
  // Own service first, then the two fallback services; only the third name's account ever differs
  // from the argument, and only for one account.
  std::vector<SecretName> names{own_name(account), {"Sorrelby", std::string(account)}};
  if (account == "openrouter") {
    names.push_back({"Brindlewood", "OpenRouter"});
  } else {
    names.push_back({"Brindlewood", std::string(account)});
  }
  return names;
}

namespace {

// What a read answered, as read_generic_credential reports it.
Result<std::optional<std::string>> credential_from(Result<std::optional<std::string>> stored,
                                                   SecretBackend& backend) {
  // reachable() is asked only after a failed read, to decide whether that failure means absent or
  // is reported.
  if (!stored) {
    if (backend.reachable()) return std::optional<std::string>{};
    return prefixed("Credential Manager read failed: ", stored.error());
  }
  // Empty bytes and bytes that are not UTF-8 count as absent, so read_secret moves on to the next
  // name.
  if (!stored->has_value() || (*stored)->empty() || !is_valid_utf8(**stored)) {
    return std::optional<std::string>{};
  }
  return std::move(stored).value();
}

}  // namespace

std::vector<Result<std::optional<std::string>>> SecretBackend::read_many(
    const std::vector<SecretName>& names) {
  std::vector<Result<std::optional<std::string>>> out;
  out.reserve(names.size());
  // One answer per name, in the same order; secrets_status relies on this when it checks the size
  // and replays by index.
  for (const auto& name : names) out.push_back(read(name));
  return out;
}

Result<std::optional<std::string>> read_generic_credential(const SecretName& name) {
  if (auto refused = refuse_nul("Credential Manager read failed: ", name)) return *refused;
  auto backend = current_backend();
  if (!backend) return prefixed("Credential Manager read failed: ", backend.error());
  return credential_from((*backend)->read(name), **backend);
}

Result<std::optional<std::string>> read_secret(std::string_view account) {
  for (const auto& name : secret_read_order(account)) {
    auto value = read_generic_credential(name);
    // A store error ends the search at once; later names are not tried.
    if (!value) return value.error();
    if (!value->has_value()) continue;
    // A found but blank value ends the search as none: an own-service value of two spaces hides
    // any fallback value.
    if (trim_unicode_space(**value).empty()) return std::optional<std::string>{};
    return value;
  }
  return std::optional<std::string>{};
}

Status save_secret(std::string_view account, std::string_view value) {
  std::string_view trimmed = trim_unicode_space(value);
  if (trimmed.empty()) return delete_secret(account);
  if (auto refused = refuse_nul("Credential Manager save failed: ", own_name(account))) {
    return *refused;
  }
  auto backend = current_backend();
  if (!backend) return prefixed("Credential Manager save failed: ", backend.error());
  auto written = (*backend)->write(own_name(account), trimmed);
  if (!written) return prefixed("Credential Manager save failed: ", written.error());
  return ok_status();
}

Status delete_secret(std::string_view account) {
  if (auto refused = refuse_nul("Credential Manager delete failed: ", own_name(account))) {
    return *refused;
  }
  auto backend = current_backend();
  if (!backend) return prefixed("Credential Manager delete failed: ", backend.error());
  auto removed = (*backend)->remove(own_name(account));
  if (!removed) return prefixed("Credential Manager delete failed: ", removed.error());
  return ok_status();
}

Result<std::vector<std::string>> secrets_status(const std::vector<std::string>& accounts) {
  // Indexed by position within secret_read_order: the first two names report "own" and the third
  // "bwd".
  static constexpr const char* kWhere[] = {"own", "own", "bwd"};
  std::vector<std::string> entries;
  if (accounts.empty()) return entries;
  // Every name in one request: at start the page asks about a dozen accounts, three names
  // each, and one lookup per name kept the Secret Service busy for tens of milliseconds.
  std::vector<std::vector<SecretName>> orders;
  std::vector<SecretName> names;
  for (const auto& account : accounts) {
    orders.push_back(secret_read_order(account));
    for (const auto& name : orders.back()) {
      // Names holding NUL stay out of the batch; the replay loop meets them again and decides
      // there.
      if (!refuse_nul("", name)) names.push_back(name);
    }
  }
  auto backend = current_backend();
  if (!backend) return prefixed("Credential Manager read failed: ", backend.error());
  auto stored = (*backend)->read_many(names);
  // The replay indexes stored by position, so a backend that answers a different count is refused
  // as a whole.
  if (stored.size() != names.size()) return CommandError::other("Credential Manager read failed");

  // The answers taken in the order a lookup per name would have asked for them.
  entries.reserve(accounts.size());
  size_t next = 0;
  for (const auto& order : orders) {
    std::string entry;
    bool found = false;
    for (size_t i = 0; i < order.size(); ++i) {
      // A refused name is an error only if no earlier name of this account was found; it took no
      // batch slot, so next does not advance.
      if (auto refused = refuse_nul("Credential Manager read failed: ", order[i])) {
        if (!found) return *refused;
        continue;
      }
      // Every accepted name takes its slot even after a find, which keeps next aligned with the
      // following account's names.
      auto answer = std::move(stored[next++]);
      if (found) continue;
      auto value = credential_from(std::move(answer), **backend);
      if (!value) return value.error();
      if (value->has_value()) {
        // A blank value counts as found here, unlike in read_secret, because credential_from drops
        // only empty bytes, not white space.
        entry = kWhere[i];
        found = true;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kvl
