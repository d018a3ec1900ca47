/*
 * Checks how credentials are read, saved, cleared and reported against backends that each test
 * installs process-wide through set_secret_backend, so every later call sees the last one
 * installed. Reads try the own service name first, then the sibling name and then the desktop
 * name, and the cases fix which values stop that search and which let it go on. Two backends
 * written here probe accounts holding NUL and stores that fail. The last test drives the same
 * functions through the dispatcher's commands.
 */
#include "lib/secret_store.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "commands/local_commands.h"
#include "support/dispatch.h"

namespace kvl {
namespace {

using namespace std::string_literals;

using Stored = std::map<std::string, std::string>;  // target text -> stored bytes

// Splits "Service-account" at the first hyphen, as the program builds the names.
SecretName name_of(const std::string& target) {
  // Only the first hyphen splits, so later hyphens and colons stay in the account. With no hyphen,
  // find gives npos: the service is the whole text, and dash + 1 wraps to 0, so the account is the
  // whole text as well.
  auto dash = target.find('-');
  return {target.substr(0, dash), target.substr(dash + 1)};
}

void install_memory(const Stored& stored) {
  // Each call makes a fresh memory backend, so entries from an earlier case never carry over; it
  // replaces whatever backend was installed.
  auto backend = make_memory_secret_backend();
  for (const auto& [target, value] : stored) {
    ASSERT_TRUE(backend->write(name_of(target), value).ok());
  }
  set_secret_backend(std::move(backend));
}

std::optional<std::string> stored_own(const std::string& account) {
  // Reads the own name straight from the backend, bypassing read_secret's fallbacks and its blank
  // and UTF-8 handling.
  return secret_backend()->read({"Kinvale", account}).value();
}

TEST(SecretRead, FallsBackOnlyPastAbsentNamesAndTreatsBlankAsNone) {
  struct Case {
    std::string what;
    Stored stored;
    std::string account;
    std::optional<std::string> secret;
    std::string status;
  };
  // The cases fix the search. An absent or empty own value, or one that is not valid UTF-8, passes
  // on to the sibling name and then the desktop name, while a whitespace-only value ends the
  // search as found but without a secret. Status is own for the own or sibling name, bwd for the
  // desktop name, and empty when nothing is found. Accounts match exactly, values come back
  // untrimmed, and both openrouter and OpenRouter look for the desktop entry only under the
  // spelling OpenRouter.
  const std::vector<Case> cases = {
      {"nothing stored", {}, "github", std::nullopt, ""},
      {"own name", {{"Kinvale-github", "tok"}}, "github", "tok", "own"},
      {"own name wins",
       {{"Kinvale-github", "own"}, {"Sorrelby-github", "sib"}},
       "github",
       "own",
       "own"},
      {"sibling program", {{"Sorrelby-github", "sib"}}, "github", "sib", "own"},
      {"desktop program", {{"Brindlewood-github", "bwd"}}, "github", "bwd", "bwd"},
      {"sibling before desktop",
       {{"Sorrelby-deepl", "sib"}, {"Brindlewood-deepl", "bwd"}},
       "deepl",
       "sib",
       "own"},
      {"openrouter's fixed desktop name",
       {{"Brindlewood-OpenRouter", "or-key"}},
       "openrouter",
       "or-key",
       "bwd"},
      {"openrouter ignores the built desktop name",
       {{"Brindlewood-openrouter", "x"}},
       "openrouter",
       std::nullopt,
       ""},
      {"the account OpenRouter builds the same name",
       {{"Brindlewood-OpenRouter", "or-key"}},
       "OpenRouter",
       "or-key",
       "bwd"},
      {"fixed name is not used for other accounts",
       {{"Brindlewood-OpenRouter", "or-key"}},
       "openrouter2",
       std::nullopt,
       ""},
      {"blank own value stops the fallbacks",
       {{"Kinvale-relay", " \t\u3000"}, {"Sorrelby-relay", "real"}},
       "relay",
       std::nullopt,
       "own"},
      {"blank desktop value is found but empty",
       {{"Brindlewood-relay", "  "}},
       "relay",
       std::nullopt,
       "bwd"},
      {"empty own value counts as absent",
       {{"Kinvale-discogs", ""}, {"Sorrelby-discogs", "sib"}},
       "discogs",
       "sib",
       "own"},
      {"non-UTF-8 own value counts as absent",
       {{"Kinvale-discogs", "\xff\xfe"}, {"Brindlewood-discogs", "bwd"}},
       "discogs",
       "bwd",
       "bwd"},
      {"value kept as stored, untrimmed", {{"Sorrelby-papago", " key "}}, "papago", " key ", "own"},
      {"account used as given", {{"Kinvale-GitHub", "tok"}}, "github", std::nullopt, ""},
      {"provider accounts", {{"Kinvale-aiprov:freellmapi", "k"}}, "aiprov:freellmapi", "k", "own"},
  };
  // Each case installs its own store before both calls, so the secret and the status describe the
  // same stored names.
  for (const auto& c : cases) {
    install_memory(c.stored);
    auto secret = read_secret(c.account);
    ASSERT_TRUE(secret.ok()) << c.what;
    EXPECT_EQ(*secret, c.secret) << c.what;
    auto status = secrets_status({c.account});
    ASSERT_TRUE(status.ok()) << c.what;
    EXPECT_EQ(*status, std::vector<std::string>{c.status}) << c.what;
  }
}

TEST(SecretSave, TrimsAndDeletesWhenNothingIsLeft) {
  install_memory({{"Sorrelby-github", "sib"}, {"Brindlewood-github", "bwd"}});
  struct Step {
    std::string value;
    std::optional<std::string> own;
    std::optional<std::string> read;
  };
  // Saves trim ASCII and Unicode whitespace. A value that trims to nothing deletes the own entry,
  // so the read falls back to the sibling value sib. The second empty save finds nothing to delete
  // and still succeeds.
  const std::vector<Step> steps = {
      {"  abc  ", "abc", "abc"}, {"\u00a0new\u2003\n", "new", "new"}, {"   ", std::nullopt, "sib"},
      {"x", "x", "x"},           {"", std::nullopt, "sib"},           {"", std::nullopt, "sib"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(save_secret("github", s.value).ok()) << s.value;
    EXPECT_EQ(stored_own("github"), s.own) << s.value;
    EXPECT_EQ(read_secret("github").value(), s.read) << s.value;
  }
  // The fallback names are never written or deleted.
  EXPECT_EQ(secret_backend()->read({"Sorrelby", "github"}).value(), "sib");
  EXPECT_EQ(secret_backend()->read({"Brindlewood", "github"}).value(), "bwd");
  ASSERT_TRUE(delete_secret("github").ok());
  // After the delete the sibling entry remains, so the status still reports own.
  EXPECT_EQ(secrets_status({"github"}).value(), std::vector<std::string>{"own"});
}

// Holds credentials by their names as C strings, as the system's credential store does.
class CStringBackend final : public SecretBackend {
 public:
  // An absent name reads as an empty optional, never as an error.
  Result<std::optional<std::string>> read(const SecretName& name) override {
    auto it = values_.find(key(name));
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(const SecretName& name, std::string_view value) override {
    values_[key(name)] = std::string(value);
    return ok_status();
  }
  Status remove(const SecretName& name) override {
    values_.erase(key(name));
    return ok_status();
  }

 private:
  static std::string key(const SecretName& name) {
    // Building the key from c_str() stops each part at its first NUL, so an account of github
    // followed by a NUL and x maps to the same key as github. Such a name reaching this backend
    // would overwrite or remove the real entry.
    return std::string(name.service.c_str()) + "-" + name.account.c_str();
  }
  std::map<std::string, std::string> values_;
};

TEST(SecretNames, HoldingNulAreRefusedBeforeTheStoreSeesThem) {
  set_secret_backend(std::make_unique<CStringBackend>());
  ASSERT_TRUE(save_secret("github", "real").ok());
  // The s suffix keeps the NUL and the trailing x in the string; a plain literal would end at the
  // NUL.
  const std::string account = "github\0x"s;
  // A result that wrongly succeeds shows up as the text succeeded, so it fails the comparison with
  // a readable value.
  auto failure = [](const auto& result) {
    return result.ok() ? std::string("succeeded") : result.error().message;
  };
  // The calls run in the order save, delete, read as the vector is built.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"save", failure(save_secret(account, "evil"))},
      {"delete", failure(delete_secret(account))},
      {"read", failure(read_secret(account))},
  };
  for (const auto& [operation, text] : cases) {
    // Each message names its operation and the NUL reason.
    EXPECT_EQ(text, "Credential Manager " + operation + " failed: account holds a NUL character");
  }
  // The real entry must be unchanged, which shows that neither the save nor the delete reached the
  // backend with the cut name.
  EXPECT_EQ(read_secret("github").value(), "real");
}

TEST(SecretStatus, AnswersOneEntryPerAccountInOrder) {
  install_memory({{"Kinvale-a", "1"}, {"Brindlewood-b", "2"}});
  // An empty list answers an empty list. Duplicates each get their own entry, in the given order.
  EXPECT_EQ(secrets_status({}).value(), std::vector<std::string>{});
  EXPECT_EQ(secrets_status({"b", "c", "a", "a"}).value(),
            (std::vector<std::string>{"bwd", "", "own", "own"}));
}

// A store that cannot be reached at all, or that answers but fails to read some names (a
// locked or damaged item).
class FailingBackend final : public SecretBackend {
 public:
  // failing_service names the one service whose reads fail, and the empty text makes every read
  // fail. Writes and removes fail in every case.
  FailingBackend(std::string failing_service, bool reachable, Stored stored = {})
      : failing_(std::move(failing_service)), reachable_(reachable), stored_(std::move(stored)) {}
  Result<std::optional<std::string>> read(const SecretName& name) override {
    if (failing_.empty() || name.service == failing_) return CommandError::other(kReason);
    // Looks up by name.target(), the same text the Stored keys use.
    auto it = stored_.find(name.target());
    if (it == stored_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(const SecretName&, std::string_view) override { return CommandError::other(kReason); }
  Status remove(const SecretName&) override { return CommandError::other(kReason); }
  // The tests pair false with reads that end in an error, and true with a failing name being
  // skipped.
  bool reachable() override { return reachable_; }

  // The messages below are compared against this reason, so each error must carry it unchanged
  // after the prefix.
  static constexpr const char* kReason = "Cannot autolaunch D-Bus without X11 $DISPLAY";

 private:
  std::string failing_;
  bool reachable_;
  Stored stored_;
};

TEST(SecretStore, AnUnreachableStoreIsAnErrorNeverNoKey) {
  const std::string reason = FailingBackend::kReason;
  // Even when only the last name in the search fails, the whole read fails: with an unreachable
  // store, no failure counts as absence. The store holds no entries, so every name before the
  // failing one reads as absent.
  for (std::string failing : {"", "Kinvale", "Sorrelby", "Brindlewood"}) {
    set_secret_backend(std::make_unique<FailingBackend>(failing, false));
    auto secret = read_secret("github");
    ASSERT_FALSE(secret.ok()) << failing;
    EXPECT_EQ(secret.error().message, "Credential Manager read failed: " + reason);
    auto status = secrets_status({"github"});
    ASSERT_FALSE(status.ok()) << failing;
    EXPECT_EQ(status.error().message, "Credential Manager read failed: " + reason);
  }
  // This save runs after the loop, against the last backend installed; its writes fail anyway.
  auto saved = save_secret("github", "ghp_secret_value");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "Credential Manager save failed: " + reason);
  // A blank value is saved as a delete, so its failure is reported as a delete failure.
  auto cleared = save_secret("github", "  ");
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().message, "Credential Manager delete failed: " + reason);
  EXPECT_FALSE(delete_secret("github").ok());

  // With no backend installed, each operation fails with its own prefix and a fixed reason.
  set_secret_backend(nullptr);
  EXPECT_EQ(read_secret("github").error().message,
            "Credential Manager read failed: no credential store is available");
  EXPECT_EQ(save_secret("github", "v").error().message,
            "Credential Manager save failed: no credential store is available");
}

TEST(SecretStore, AnUnreadableCredentialCountsAsAbsentAndTheNextNameIsTried) {
  struct Case {
    std::string failing;
    std::optional<std::string> secret;
    std::vector<std::string> status;  // for github, deepl, openrouter
  };
  const Stored stored = {{"Kinvale-github", "own"},
                         {"Sorrelby-github", "sib"},
                         {"Brindlewood-github", "bwd"},
                         {"Brindlewood-deepl", "d"},
                         {"Sorrelby-openrouter", "o"}};
  // With the own name failing, github falls to sib. With the sibling failing, openrouter finds
  // neither its sibling entry nor a desktop OpenRouter entry, so its status is empty. With the
  // desktop failing, deepl, stored only there, has no status.
  const std::vector<Case> cases = {
      {"Kinvale", "sib", {"own", "bwd", "own"}},
      {"Sorrelby", "own", {"own", "bwd", ""}},
      {"Brindlewood", "own", {"own", "", "own"}},
  };
  for (const auto& c : cases) {
    set_secret_backend(std::make_unique<FailingBackend>(c.failing, true, stored));
    EXPECT_EQ(read_secret("github").value(), c.secret) << c.failing;
    EXPECT_EQ(secrets_status({"github", "deepl", "openrouter"}).value(), c.status) << c.failing;
  }
}

// --- through the dispatcher ---

Answer call(std::string_view name, const json& args) {
  // Each call builds a fresh dispatcher with a NullHost. get() blocks until the command answers,
  // so the cases run one after another.
  NullHost host;
  Dispatcher dispatcher(host);
  register_local_commands(dispatcher);
  return start_command(dispatcher, name, args).get();
}

TEST(SecretCommands, SaveClearAndStatusAsThePageSeesThem) {
  // The lowercase desktop entry shows that it is ignored: openrouter reports bwd only through the
  // OpenRouter entry.
  install_memory({{"Brindlewood-openrouter", "ignored"}, {"Brindlewood-OpenRouter", "or"}});
  struct Case {
    std::string command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // secret_save and secret_clear answer JSON null, and clearing twice succeeds both times.
  // accounts given as a string instead of an array fails with the dispatcher's argument error.
  const std::vector<Case> cases = {
      {"secrets_status", {{"accounts", json::array()}}, Answer::Kind::Json, "[]"},
      {"secrets_status",
       {{"accounts", {"github", "openrouter"}}},
       Answer::Kind::Json,
       R"(["","bwd"])"},
      {"secret_save", {{"account", "github"}, {"key", "  ghp_1  "}}, Answer::Kind::Json, "null"},
      {"secrets_status",
       {{"accounts", {"github", "openrouter"}}},
       Answer::Kind::Json,
       R"(["own","bwd"])"},
      {"secret_clear", {{"account", "github"}}, Answer::Kind::Json, "null"},
      {"secret_clear", {{"account", "github"}}, Answer::Kind::Json, "null"},
      {"secrets_status", {{"accounts", {"github"}}}, Answer::Kind::Json, R"([""])"},
      {"secrets_status",
       {{"accounts", "github"}},
       Answer::Kind::Error,
       "invalid args `accounts` for command `secrets_status`: invalid type: string \"github\", "
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.kind, c.kind) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.body, c.body) << c.command << " " << c.args.dump();
  }

  set_secret_backend(std::make_unique<FailingBackend>("", false));
  auto failed = call("secret_save", {{"account", "github"}, {"key", "ghp_secret_value"}});
  EXPECT_EQ(failed.kind, Answer::Kind::Error);
  // The error body must not contain the key.
  EXPECT_EQ(failed.body.find("ghp_secret_value"), std::string::npos);
  EXPECT_EQ(call("secrets_status", {{"accounts", {"github"}}}).kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace kvl
