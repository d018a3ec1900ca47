// fla_connect, fla_status and fla_import as the page reaches them, against the fake gateway.
#include "freellmapi/gateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "freellmapi/commands.h"
#include "gateway_env.h"
#include "support/dispatch.h"

namespace kvl::freellmapi {
namespace {

// Each test registers the gateway commands on its own dispatcher and calls them synchronously by
// waiting on the answer's future.
class GatewayCommands : public GatewayEnv {
 protected:
  void SetUp() override {
    GatewayEnv::SetUp();
    register_freellmapi_commands(dispatcher);
  }
  Answer call(std::string_view name, const json& args) {
    return start_command(dispatcher, name, args).get();
  }
  // Checks the answer is JSON before parsing, so an error answer shows its text in the failure.
  json status(const std::string& saved) {
    Answer a = call("fla_status", {{"savedBase", saved}});
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.body;
    return json::parse(a.body);
  }
  // The installed program: a starter of the fake gateway that writes its port into APPDATA.
  void install_fake_program(const std::string& flags = "") {
    // The path sits under LOCALAPPDATA, where connect and status look for the installed program.
    auto exe = root / "local" / "Programs" / "FreeLLMAPI" / "FreeLLMAPI.exe";
    // KVL_FAKE_FREELLMAPI is a string literal joined to its neighbours at compile time. The script
    // runs the fake gateway, which writes its port into APPDATA and stops itself after 30 seconds
    // of idleness, and the extra flags are appended.
    write_file(exe, "#!/bin/sh\nexec '" KVL_FAKE_FREELLMAPI "' --write-config --idle-exit 30 " +
                        flags + "\n");
    ::chmod(exe.c_str(), 0700);
  }

  // The host is declared before the dispatcher that holds a reference to it, so it is constructed
  // first.
  NullHost host;
  Dispatcher dispatcher{host};
};

TEST(GatewayBase, NormalisingTrimsAndDropsTrailingSlashesAndV1s) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  http://h:3001/v1/  ", "http://h:3001"},
      {"http://h:3001/v1/v1", "http://h:3001"},
      {"http://h:3001//", "http://h:3001"},
      {"http://h:3001/api/v1x", "http://h:3001/api/v1x"},
      {"http://h:3001/V1", "http://h:3001/V1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_gateway_base(c.in), c.out) << c.in;
}

// A named base is normalised, checked with a single ping and saved with its trimmed key. The
// answer is the normalised base, and no session or admin route is touched.
TEST_F(GatewayCommands, NamedBaseIsProbedAndTheTrimmedKeySavedWithoutAdminWork) {
  Answer a = call("fla_connect", {{"base", " " + fake.url() + "/v1/ "}, {"key", "  uk-1  "}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(json::parse(a.body), fake.url());
  EXPECT_EQ(secret(kGatewayKeyAccount), "uk-1");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/ping");
}

// A blank key and a null key give the same message, and an unreachable base is named after
// normalising, since closed + "/" reports just closed. In every case the stored key stays "old".
TEST_F(GatewayCommands, NamedBaseFailuresSaveNothing) {
  ASSERT_TRUE(save_secret(kGatewayKeyAccount, "old").ok());
  Answer blank = call("fla_connect", {{"base", fake.url()}, {"key", "   "}});
  EXPECT_EQ(blank.kind, Answer::Kind::Error);
  EXPECT_EQ(blank.body, "통합 키(freellmapi-…)를 넣어 주세요");
  Answer absent = call("fla_connect", {{"base", fake.url()}, {"key", nullptr}});
  EXPECT_EQ(absent.body, blank.body);
  std::string closed = closed_port_url();
  Answer silent = call("fla_connect", {{"base", closed + "/"}, {"key", "k"}});
  EXPECT_EQ(silent.body, closed + " 에서 응답이 없습니다(주소·포트 확인)");
  EXPECT_EQ(secret(kGatewayKeyAccount), "old");
}

// A blank base means the local gateway: the key given in the call is ignored, the gateway's own
// API key is stored instead, and a profile is created with POST /api/profiles.
TEST_F(GatewayCommands, WithoutBaseTheLocalGatewayIsConnectedAndItsProfileMade) {
  Answer a = call("fla_connect", {{"base", "   "}, {"key", "ignored"}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(json::parse(a.body), fake.url());
  EXPECT_EQ(secret(kGatewayKeyAccount), fakes::FakeFreellmapi::kApiKey);
  bool created = false;
  for (const auto& r : fake.requests())
    created = created || (r.method == "POST" && r.path == "/api/profiles");
  EXPECT_TRUE(created);
}

// Both a refused session and a failed models read end the call with an error before the stored key
// is replaced.
TEST_F(GatewayCommands, AutoConnectFailuresKeepTheStoredKey) {
  ASSERT_TRUE(save_secret(kGatewayKeyAccount, "old").ok());
  fake.set_session(false);
  Answer no_session = call("fla_connect", {{"base", nullptr}, {"key", nullptr}});
  EXPECT_EQ(no_session.body,
            "이 컴퓨터의 데스크톱 앱이 아니라 자동 연결을 못 합니다 — 「다른 기기의 것 쓰기」로 "
            "주소와 통합 키를 넣어 주세요");
  fake.set_session(true);
  fake.fail("GET /api/models", 500);
  Answer no_profile = call("fla_connect", {{"base", nullptr}, {"key", nullptr}});
  EXPECT_EQ(no_profile.body, "freellmapi HTTP 500 failing on purpose");
  EXPECT_EQ(secret(kGatewayKeyAccount), "old");
}

// With nothing answering and no program installed, the answer is the same whether LOCALAPPDATA is
// unset or points at an empty folder.
TEST_F(GatewayCommands, NothingFoundAndNothingInstalledAnswersAtOnce) {
  no_gateway();
  for (bool local_set : {false, true}) {
    if (!local_set)
      ::unsetenv("LOCALAPPDATA");
    else
      ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    Answer a = call("fla_connect", {{"base", nullptr}, {"key", nullptr}});
    EXPECT_EQ(a.body, "켜진 공유기를 찾지 못했습니다");
  }
}

// Discovery fails, so the installed script is started and polled until the port it writes to
// APPDATA answers.
TEST_F(GatewayCommands, TheInstalledProgramIsStartedAndWaitedFor) {
  no_gateway();
  install_fake_program();
  Answer a = call("fla_connect", {{"base", nullptr}, {"key", nullptr}});
  // The started gateway is quit before the assertions, because a failing ASSERT would return and
  // leave the process running.
  quit_started_gateway(root / "roaming");
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_TRUE(json::parse(a.body).get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(secret(kGatewayKeyAccount), fakes::FakeFreellmapi::kApiKey);
}

// The program exits without writing a config, so after three connect attempts the call gives up
// with the nothing-found text.
TEST_F(GatewayCommands, AProgramThatNeverAnswersEndsAfterTheAttempts) {
  no_gateway();
  auto exe = root / "local" / "Programs" / "FreeLLMAPI" / "FreeLLMAPI.exe";
  write_file(exe, "#!/bin/sh\nexit 0\n");
  ::chmod(exe.c_str(), 0700);
  // Starting from the fixture's timing keeps its short pause while only the attempt count changes.
  GatewayTiming timing = gateway_timing();
  timing.connect_attempts = 3;
  set_gateway_timing(timing);
  Answer a = call("fla_connect", {{"base", nullptr}, {"key", nullptr}});
  EXPECT_EQ(a.body, "켜진 공유기를 찾지 못했습니다");
}

TEST_F(GatewayCommands, StatusSplitsRemoteFromLocalByTheSavedText) {
  ASSERT_TRUE(save_secret("aiprov:groq", "g").ok());
  fake.set_keys(json::parse(R"([{"platform":"google","enabled":true}])"));
  struct Case {
    std::string saved;
    bool remote;
  } cases[] = {
      {"", false},
      {"http://localhost:1", false},
      {"http://127.0.0.1:1", false},  // a port discovery does not try: the found one answers
      {fake.url() + "/", false},
  };
  for (const auto& c : cases) {
    json s = status(c.saved);
    EXPECT_EQ(s["remote"], c.remote) << c.saved;
    EXPECT_EQ(s["base"], fake.url()) << c.saved;
    EXPECT_EQ(s["up"], true);
    EXPECT_EQ(s["local"], true);
    EXPECT_EQ(s["platforms"], json::array({"google"}));
    EXPECT_EQ(s["importable"], json::array({"groq"}));
  }

  // Capital letters are not the local names: probed as another machine's, no admin call.
  fake.clear_requests();
  // Only lowercase local names count as local, so this base is reported exactly as given.
  std::string shouting = "http://LOCALHOST:" + std::to_string(fake.port());
  json remote = status(shouting);
  EXPECT_EQ(remote["remote"], true);
  EXPECT_EQ(remote["base"], shouting);
  EXPECT_EQ(remote["up"], true);
  EXPECT_EQ(remote["local"], false);
  // A remote base gets only pings, never an admin read.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path, "/api/ping");
}

TEST_F(GatewayCommands, StatusOfARemoteGatewayListsEveryStoredProvider) {
  ASSERT_TRUE(save_secret("aiprov:mistral", "m").ok());
  ASSERT_TRUE(save_secret("aiprov:googleai", "g").ok());
  // "127.1" is not one of the local spellings, so this same fake is treated as another machine.
  std::string remote_base = "http://127.1:" + std::to_string(fake.port());
  json s = status(remote_base);
  // Every stored provider is listed in name order rather than save order, and the object's keys
  // come out sorted as well.
  EXPECT_EQ(
      dump_json(s),
      R"({"base":")" + remote_base +
          R"(","importable":["googleai","mistral"],"installed":false,"job":null,)"
          R"("lastRouted":null,"local":false,"platforms":[],"profile":false,"remote":true,"up":true})");
}

// A failed admin read leaves the gateway up but not local, with no platforms. "installed" is true
// only because the fake program file exists, and with no gateway "base" is null.
TEST_F(GatewayCommands, StatusOfALocalGatewayWhoseReadsFailIsUpButNotLocal) {
  fake.fail("GET /api/settings/api-key", 500);
  install_fake_program();
  json s = status("");
  EXPECT_EQ(s["up"], true);
  EXPECT_EQ(s["local"], false);
  EXPECT_EQ(s["platforms"], json::array());
  EXPECT_EQ(s["installed"], true);
  no_gateway();
  json none = status("");
  EXPECT_EQ(none["up"], false);
  EXPECT_EQ(none["base"], nullptr);
}

// Importable hides googleai, because google is enabled, and groq, because it is present with no
// flag. It keeps the disabled mistral and the absent cerebras.
TEST_F(GatewayCommands, ImportableAndImportDifferOnDisabledKeys) {
  for (const char* p : {"googleai", "groq", "mistral", "cerebras"}) {
    ASSERT_TRUE(save_secret(std::string("aiprov:") + p, std::string("key-") + p).ok());
  }
  fake.set_keys(json::parse(R"([{"platform":"google","enabled":true},{"platform":"groq"},
                                {"platform":"mistral","enabled":false}])"));
  EXPECT_EQ(status("")["importable"], json::array({"cerebras", "mistral"}));

  // The fake refuses cerebras's key, so the first import adds nothing.
  fake.reject_key("cerebras");
  Answer a = call("fla_import", json::object());
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(json::parse(a.body), json::array());  // mistral is present, cerebras refused
  fake.set_keys(json::array());
  Answer all = call("fla_import", json::object());
  // With no keys on the gateway, googleai's stored key is sent under the platform name google,
  // along with groq and mistral.
  EXPECT_EQ(json::parse(all.body), json::array({"google", "groq", "mistral"}));
  auto keys = fake.keys();
  EXPECT_EQ(keys[0]["key"], "key-googleai");
  EXPECT_EQ(keys[0]["label"], "Kinvale 에서");
}

// Import checks the session first, then the keys read, and with no gateway it gives its own text.
TEST_F(GatewayCommands, ImportNeedsALocalGatewayWithADesktopSession) {
  fake.set_session(false);
  EXPECT_EQ(call("fla_import", json::object()).body, "데스크톱 앱이 아니라 키를 옮길 수 없습니다");
  fake.set_session(true);
  fake.fail("GET /api/keys", 500);
  EXPECT_EQ(call("fla_import", json::object()).body, "freellmapi HTTP 500 failing on purpose");
  no_gateway();
  EXPECT_EQ(call("fla_import", json::object()).body, "이 컴퓨터에서 켜진 공유기가 없습니다");
}

}  // namespace
}  // namespace kvl::freellmapi
