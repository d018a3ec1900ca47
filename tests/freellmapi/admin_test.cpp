// Finding the local gateway, its health probe, the admin call's errors and the settings read.
#include "freellmapi/admin.h"

#include <gtest/gtest.h>

#include "fakes/recording_server.h"
#include "gateway_env.h"

namespace kvl::freellmapi {
namespace {

// The port must be a JSON integer of zero or more inside an object; 70000 keeps its low sixteen
// bits, 70000 − 65536 = 4464, while a quoted number, a fraction, −1, an array, non-JSON text or a
// missing "port" key each give nullopt.
TEST(GatewayDiscovery, ConfiguredPortIsANonNegativeIntegerCutToSixteenBits) {
  struct Case {
    const char* config;
    std::optional<uint16_t> port;
  } cases[] = {
      {R"({"port":8080})", 8080},           {R"({"port":70000})", 4464},
      {R"({"port":"8080"})", std::nullopt}, {R"({"port":8080.5})", std::nullopt},
      {R"({"port":-1})", std::nullopt},     {R"([8080])", std::nullopt},
      {"port: 8080", std::nullopt},         {R"({"host":"x"})", std::nullopt},
  };
  // The config text goes into the failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(configured_port(c.config), c.port) << c.config;
}

// The configured port comes first and then the fixed 31415 and 3001, with a duplicate dropped:
// 31415 yields two entries, not three. Once the "freellmapi" override is set it takes the place of
// the fixed addresses, and because port 9 is the override's own port the list holds it once.
TEST(GatewayDiscovery, CandidatesTryTheConfiguredPortThenTheFixedOnesEachOnce) {
  // Overrides are global and this is a plain TEST with no GatewayEnv, so it clears them before and
  // after its own override.
  clear_endpoint_overrides();
  EXPECT_EQ(gateway_candidates(31415),
            (std::vector<std::string>{"http://127.0.0.1:31415", "http://127.0.0.1:3001"}));
  EXPECT_EQ(gateway_candidates(8080),
            (std::vector<std::string>{"http://127.0.0.1:8080", "http://127.0.0.1:31415",
                                      "http://127.0.0.1:3001"}));
  EXPECT_EQ(gateway_candidates(std::nullopt),
            (std::vector<std::string>{"http://127.0.0.1:31415", "http://127.0.0.1:3001"}));
  set_endpoint_override("freellmapi", "http://127.0.0.1:9");
  EXPECT_EQ(gateway_candidates(9), (std::vector<std::string>{"http://127.0.0.1:9"}));
  clear_endpoint_overrides();
}

// A set APPDATA wins even when it is empty, which gives the relative "FreeLLMAPI/config.json".
// Without APPDATA the path is built from HOME plus AppData/Roaming, and USERPROFILE is used only
// when HOME is unset as well.
TEST(GatewayDiscovery, ConfigFolderComesFromAppdataEvenEmptyElseTheHomeFolder) {
  ::setenv("APPDATA", "/a", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(gateway_config_path(), "/a/FreeLLMAPI/config.json");
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(gateway_config_path(), "FreeLLMAPI/config.json");
  ::unsetenv("APPDATA");
  EXPECT_EQ(gateway_config_path(), "/h/AppData/Roaming/FreeLLMAPI/config.json");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(gateway_config_path(), "/u/AppData/Roaming/FreeLLMAPI/config.json");
  ::unsetenv("USERPROFILE");
}

using GatewayAdmin = GatewayEnv;

// The second fake writes its port into the fixture's APPDATA, so discovery finds it before the
// fixture's fake, which answers for the fixed ports through the override.
TEST_F(GatewayAdmin, FindsTheConfiguredPortFirstAndFallsBackToTheFixedAddress) {
  fakes::FakeFreellmapi configured;
  ASSERT_TRUE(configured.start());
  ASSERT_TRUE(configured.write_config(root / "roaming"));
  EXPECT_EQ(find_local_gateway(), configured.url());
  // No request reached the fixture's fake, so discovery stopped at the first candidate that
  // answered.
  EXPECT_TRUE(fake.requests().empty());

  configured.stop();
  EXPECT_EQ(find_local_gateway(), fake.url());
  // With the configured gateway stopped and the override pointing at a closed port, no candidate
  // answers.
  no_gateway();
  EXPECT_EQ(find_local_gateway(), std::nullopt);
}

// Only the body decides the result: it must be an object whose "status" is exactly "ok". A 503
// still counts as up, while "OK", bare text or an array do not, and a closed port gives false.
TEST_F(GatewayAdmin, PingIsUpOnlyForAnObjectWithStatusOkWhateverTheHttpStatus) {
  struct Case {
    int status;
    const char* body;
    bool up;
  } cases[] = {
      {200, R"({"status":"ok"})", true},  {503, R"({"status":"ok"})", true},
      {200, R"({"status":"OK"})", false}, {200, "ok", false},
      {200, R"(["ok"])", false},
  };
  for (const auto& c : cases) {
    // A fresh server per row keeps each status and body pair apart.
    fakes::RecordingServer server;
    server.get("/api/ping", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    ASSERT_TRUE(server.start());
    EXPECT_EQ(gateway_ping(server.url()), c.up) << c.status << " " << c.body;
  }
  EXPECT_FALSE(gateway_ping(closed_port_url()));
}

// An error reads "freellmapi HTTP <status> " followed by error.message when the body carries one,
// and otherwise by the start of the raw body. The 313-character HTML page is cut to its first 160.
// A success with a non-JSON body comes back as a JSON string, so an empty 204 body dumps as "".
TEST_F(GatewayAdmin, CallErrorsNameTheStatusAndTheMessageOrTheBodysStart) {
  std::string html = "<html>" + std::string(300, 'x') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string expected;  // error text, or the answer's JSON when it succeeds
  } cases[] = {
      {401, R"({"error":{"message":"invalid token"}})", "freellmapi HTTP 401 invalid token"},
      {401, R"({"error":"invalid token"})", R"(freellmapi HTTP 401 {"error":"invalid token"})"},
      {502, html, "freellmapi HTTP 502 " + html.substr(0, 160)},
      {204, "", R"("")"},
      {200, "plain words", R"("plain words")"},
      {200, R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    fakes::RecordingServer server;
    server.get("/api/x", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    ASSERT_TRUE(server.start());
    auto answer = gateway_call(server.url(), "tok", "GET", "/api/x");
    // Success and failure are folded into one string so that a single expected column covers both.
    std::string got = answer ? answer->dump() : answer.error().message;
    EXPECT_EQ(got, c.expected) << c.status;
    // Each call sends exactly one request, and the token travels as "Bearer tok".
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
  }
  // A refused connection yields an error that starts with "network: " rather than an HTTP status.
  auto refused = gateway_call(closed_port_url(), "", "GET", "/api/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("network: ")) << refused.error().message;
}

// An empty token sends no Authorization header. A JSON body is serialised compactly with an
// application/json Content-Type.
TEST_F(GatewayAdmin, CallWithoutTokenSendsNoAuthorizationAndABodyAsJson) {
  json body = {{"platform", "kilo"}};
  ASSERT_TRUE(gateway_call(fake.url(), "", "POST", "/api/auth/desktop-session").ok());
  (void)gateway_call(fake.url(), "", "POST", "/api/keys", &body);
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].body, R"({"platform":"kilo"})");
}

// A platform is listed when "enabled" is true, missing or not a boolean (nvidia's "no"), and is
// left out only for false. Entries whose platform is not a string, and non-objects, are skipped.
// Duplicates appear once, in order of first appearance.
TEST_F(GatewayAdmin, SettingsListEnabledPlatformsOnceAndSeeTheProfile) {
  fake.set_keys(json::parse(R"([
    {"platform":"google","enabled":true}, {"platform":"groq"}, {"platform":"google"},
    {"platform":"mistral","enabled":false}, {"platform":"nvidia","enabled":"no"},
    {"platform":7}, "x"])"));
  fake.set_profiles(json::parse(R"([{"id":1,"name":"other"},{"id":2,"name":"tavro-translate"}])"));
  auto settings = read_gateway_settings(fake.url());
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->token, fakes::FakeFreellmapi::kToken);
  EXPECT_EQ(settings->api_key, fakes::FakeFreellmapi::kApiKey);
  EXPECT_EQ(settings->platforms, (std::vector<std::string>{"google", "groq", "nvidia"}));
  EXPECT_TRUE(settings->local);
  EXPECT_TRUE(settings->profile);
}

// A refused desktop session is still a successful read, but an empty one, and nothing past the
// session request is sent.
TEST_F(GatewayAdmin, RefusedSessionAnswersEmptySettingsWithoutFurtherCalls) {
  fake.set_session(false);
  auto settings = read_gateway_settings(fake.url());
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->local);
  EXPECT_TRUE(settings->token.empty());
  EXPECT_TRUE(settings->platforms.empty());
  EXPECT_EQ(fake.requests().size(), 1u);
}

// The reads run in a fixed order and the first failure ends them, passing its message on
// unchanged.
TEST_F(GatewayAdmin, AFailingAdminReadEndsTheSettingsReadWithItsError) {
  fake.fail("GET /api/keys", 500);
  auto settings = read_gateway_settings(fake.url());
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().message, "freellmapi HTTP 500 failing on purpose");
  EXPECT_EQ(fake.requests().size(), 3u);  // session, api key, keys: profiles never asked
}

}  // namespace
}  // namespace kvl::freellmapi
