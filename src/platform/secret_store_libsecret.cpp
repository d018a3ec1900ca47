/*
 * Stores credentials in the desktop Secret Service through libsecret, each item named by two
 * string attributes, service and account, under one shared schema. Single reads, writes and
 * removals build an attribute table from the SecretName and make one synchronous call each.
 * read_many instead fetches every item of the schema with its secret in one search and matches the
 * names against them. Every GError is turned into a CommandError by take_error, which also frees
 * it.
 */
#include "platform/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <map>

namespace kvl::platform {
namespace {

const SecretSchema* credential_schema() {
  // The static is built once and shared by every call; the attribute list ends at the nullptr
  // entry.
  static const SecretSchema schema = {"com.brindlewood.kinvale.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Lets Attributes drop its table reference on scope exit.
struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

// The table borrows the name's strings, so it must not outlive `name`.
Attributes attributes_of(const SecretName& name) {
  // No destroy functions are given, so unref frees neither keys nor values; const_cast is only for
  // the gpointer parameters.
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(name.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(name.account.c_str()));
  return table;
}

// The Secret Service's message; it names the failure, never the secret.
CommandError take_error(GError* error) {
  // A null error, as after a failed store that set none, gets the fallback text.
  std::string message = error != nullptr && error->message != nullptr
                            ? std::string(error->message)
                            : std::string("the Secret Service gave no reason");
  if (error != nullptr) g_error_free(error);
  return CommandError::other(std::move(message));
}

class LibsecretBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const SecretName& name) override {
    auto attributes = attributes_of(name);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return take_error(error);
    }
    // An empty optional means no credential is stored for this name.
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The length is passed, so bytes are copied exactly, embedded zero bytes included, before the
    // value is released.
    std::optional<std::string> text(std::in_place, bytes, length);
    secret_value_unref(value);
    return text;
  }

  // One search for every credential of the schema, secrets loaded with it, instead of a search
  // per name. A name held twice answers with the first item, as a lookup does.
  std::vector<Result<std::optional<std::string>>> read_many(
      const std::vector<SecretName>& names) override {
    std::vector<Result<std::optional<std::string>>> out;
    // No names means no call to the service at all.
    if (names.empty()) return out;
    // An empty table matches every item of the schema.
    Attributes none(g_hash_table_new(g_str_hash, g_str_equal));
    GError* error = nullptr;
    // ALL returns every match rather than one; UNLOCK unlocks locked items, which may prompt the
    // user; LOAD_SECRETS fills the secrets so secret_item_get_secret below needs no call of its
    // own.
    GList* items = secret_service_search_sync(
        nullptr, credential_schema(), none.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      CommandError failed = take_error(error);
      // A failed search gives the same error to every name.
      out.assign(names.size(), failed);
      return out;
    }
    std::map<SecretName, std::string> found;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = SECRET_ITEM(at->data);
      // The item hands back its own reference to the table, which Attributes releases each round.
      Attributes attributes(secret_item_get_attributes(item));
      const auto* service =
          static_cast<const char*>(g_hash_table_lookup(attributes.get(), "service"));
      const auto* account =
          static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
      SecretValue* value = secret_item_get_secret(item);
      // Items lacking either attribute or a loaded secret are skipped.
      if (service != nullptr && account != nullptr && value != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        found.try_emplace(SecretName{service, account}, bytes, length);
      }
      if (value != nullptr) secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    out.reserve(names.size());
    // Answers follow the order of names, one per name; a name with no item gets an empty optional.
    for (const auto& name : names) {
      auto it = found.find(name);
      if (it == found.end()) {
        out.emplace_back(std::optional<std::string>{});
      } else {
        out.emplace_back(std::optional<std::string>{it->second});
      }
    }
    return out;
  }

  Status write(const SecretName& name, std::string_view value) override {
    auto attributes = attributes_of(name);
    // The label shown in keyring tools; service "mail" and account "ann" give "mail - ann".
    std::string label = name.service + " - " + name.account;
    // SecretValue copies the bytes into non-pageable memory and wipes them when freed.
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // An existing item with the same attributes in the default collection is updated in place
    // instead of a second one being added.
    gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                                         SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                         secret, nullptr, &error);
    // Released whatever the outcome of the store.
    secret_value_unref(secret);
    if (!stored || error != nullptr) return take_error(error);
    return ok_status();
  }

  Status remove(const SecretName& name) override {
    auto attributes = attributes_of(name);
    GError* error = nullptr;
    // Its result, whether anything was removed, is ignored, so removing an absent credential
    // succeeds.
    secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return take_error(error);
    return ok_status();
  }

  bool reachable() override {
    GError* error = nullptr;
    // Connects without opening a session or loading collections; the reference is dropped at once
    // since only the outcome matters.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service != nullptr) g_object_unref(service);
    if (error != nullptr) {
      g_error_free(error);
      return false;
    }
    return service != nullptr;
  }
};

}  // namespace

// The only way other code gets this backend; each call makes a new instance.
std::unique_ptr<SecretBackend> make_libsecret_backend() {
  return std::make_unique<LibsecretBackend>();
}

}  // namespace kvl::platform
