// Against a real Secret Service: run through with-secret-service.sh, which starts a private
// session bus and a throwaway GNOME Keyring.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>

#include "commands/local_commands.h"
#include "lib/secret_store.h"
#include "platform/secret_store_libsecret.h"

namespace kvl {
namespace {

// What another Secret Service client finds under our attributes.
std::string lookup_with_secret_tool(const std::string& service, const std::string& account) {
  // Single quotes make the shell pass each value as one word.
  std::string command = "secret-tool lookup service '" + service + "' account '" + account + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // A marker value makes the comparison fail with a readable text instead of a crash.
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  std::array<char, 256> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// This is a macro rather than a function because GTEST_SKIP returns only from the function it sits
// in; do/while(false) makes it a single statement. The first check shows the given reason for
// skipping.
#define SKIP_WITHOUT_SESSION_BUS()                                                      \
  do {                                                                                  \
    if (const char* why = getenv("KVL_SECRET_SERVICE_SKIP")) {                          \
      GTEST_SKIP() << "no Secret Service to test against: " << why;                     \
    }                                                                                   \
    if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {                                \
      GTEST_SKIP() << "no session bus: run through tests/store/with-secret-service.sh"; \
    }                                                                                   \
  } while (false)

TEST(SecretService, SavesReadsFallsBackAndClearsThroughTheKeyring) {
  SKIP_WITHOUT_SESSION_BUS();
  // Installs the libsecret backend process-wide, so the read, save and status calls below go to
  // the keyring.
  set_secret_backend(platform::make_libsecret_backend());
  auto backend = secret_backend();

  auto first = read_secret("github");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, std::nullopt);
  // The status for an account with nothing stored is the empty text.
  EXPECT_EQ(secrets_status({"github"}).value(), std::vector<std::string>{""});

  ASSERT_TRUE(save_secret("github", "  ghp_token \n").ok());
  // The save trims the value before storing it under the own service name.
  EXPECT_EQ(backend->read({"Kinvale", "github"}).value(), "ghp_token");
  EXPECT_EQ(read_secret("github").value(), "ghp_token");
  // secret-tool, a separate client, must find the same value by the service and account
  // attributes.
  EXPECT_EQ(lookup_with_secret_tool("Kinvale", "github"), "ghp_token");
  ASSERT_TRUE(save_secret("github", "ghp_newer").ok());
  EXPECT_EQ(read_secret("github").value(), "ghp_newer");

  // Credentials of the maker's other programs, found only where ours is absent.
  ASSERT_TRUE(backend->write({"Sorrelby", "deepl"}, " sib ").ok());
  ASSERT_TRUE(backend->write({"Brindlewood", "deepl"}, "bwd").ok());
  ASSERT_TRUE(backend->write({"Brindlewood", "OpenRouter"}, "or-key").ok());
  ASSERT_TRUE(backend->write({"Brindlewood", "discogs"}, "\xff\xfe").ok());
  // A sibling value comes back untrimmed. For openrouter, the desktop entry is found under its
  // fixed spelling OpenRouter.
  EXPECT_EQ(read_secret("deepl").value(), " sib ");
  EXPECT_EQ(read_secret("openrouter").value(), "or-key");
  // A desktop value that is not valid UTF-8 reads as no secret, and its status is empty as well.
  EXPECT_EQ(read_secret("discogs").value(), std::nullopt);
  // deepl, found under the sibling name, still reports own; only a desktop entry reports bwd.
  EXPECT_EQ(secrets_status({"github", "deepl", "openrouter", "discogs", "relay"}).value(),
            (std::vector<std::string>{"own", "own", "bwd", "", ""}));

  // Service and account stay apart: "Kinvale" + "a-b" is not "Kinvale-a" + "b".
  ASSERT_TRUE(save_secret("a-b", "one").ok());
  EXPECT_EQ(backend->read({"Kinvale-a", "b"}).value(), std::nullopt);

  // A blank save removes the own entry. Deleting a name that was never saved still succeeds, and
  // the sibling entry stays untouched.
  ASSERT_TRUE(save_secret("github", "   ").ok());
  EXPECT_EQ(backend->read({"Kinvale", "github"}).value(), std::nullopt);
  ASSERT_TRUE(delete_secret("github").ok());
  ASSERT_TRUE(delete_secret("never-saved").ok());
  EXPECT_EQ(backend->read({"Sorrelby", "deepl"}).value(), " sib ");
}

TEST(SecretService, AnUnreachableServiceIsAnErrorNotAMissingKey) {
  // No bus at this address: every operation must fail rather than report "no key".
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kvl-bus", 1), 0);
  // This test runs without the skip check because it needs no bus. The overwritten bus address
  // stays set for the rest of the process, and the backend is installed after the address changes.
  set_secret_backend(platform::make_libsecret_backend());

  auto secret = read_secret("github");
  ASSERT_FALSE(secret.ok());
  // Each failure carries a prefix naming the operation. Status fails too, instead of reporting an
  // empty entry.
  EXPECT_TRUE(secret.error().message.starts_with("Credential Manager read failed: "))
      << secret.error().message;
  EXPECT_FALSE(secrets_status({"github"}).ok());
  auto saved = save_secret("github", "ghp_not_shown");
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().message.starts_with("Credential Manager save failed: "))
      << saved.error().message;
  // The error text must not echo the secret being saved.
  EXPECT_EQ(saved.error().message.find("ghp_not_shown"), std::string::npos);
  EXPECT_FALSE(delete_secret("github").ok());
}

}  // namespace
}  // namespace kvl
