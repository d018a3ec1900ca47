// A test's own gateway world: temporary APPDATA and LOCALAPPDATA, the fake gateway in place of
// the two fixed ports, an in-memory credential store and short waits.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/freellmapi/fake_freellmapi.h"
#include "freellmapi/admin.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "support/closed_port.h"

namespace kvl::freellmapi {

class GatewayEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ::setenv("NO_PROXY", "*", 1);
    char pattern[] = "/tmp/kvl-gateway-XXXXXX";
    root = ::mkdtemp(pattern);
    std::filesystem::create_directories(root / "roaming");
    std::filesystem::create_directories(root / "local");
    std::filesystem::create_directories(root / "runtime");
    ::setenv("APPDATA", (root / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    set_secret_backend(make_memory_secret_backend());
    ASSERT_TRUE(fake.start());
    set_endpoint_override("freellmapi", fake.url());
    GatewayTiming timing;
    timing.probe_timeout = std::chrono::milliseconds(1500);
    timing.pause = std::chrono::milliseconds(50);
    timing.connect_attempts = 100;
    timing.install_probes = 100;
    set_gateway_timing(timing);
  }
  void TearDown() override {
    fake.stop();
    clear_endpoint_overrides();
    set_gateway_timing(GatewayTiming{});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // No gateway anywhere: the fixed ports' stand-in answers nothing.
  void no_gateway() { set_endpoint_override("freellmapi", closed_port_url()); }

  static std::optional<std::string> secret(std::string_view account) {
    auto s = read_secret(account);
    return s && s.value() ? s.value() : std::nullopt;
  }

  void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::filesystem::path root;
  fakes::FakeFreellmapi fake;
};

// Ends a fake gateway program that an installer or fla_connect started: its port is in the
// config it wrote.
inline void quit_started_gateway(const std::filesystem::path& appdata) {
  std::ifstream in(appdata / "FreeLLMAPI" / "config.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = nlohmann::json::parse(text, nullptr, false);
  if (!config.is_object() || !config.contains("port")) return;
  httplib::Client client("127.0.0.1", config["port"].get<int>());
  client.Post("/__quit");
}

}  // namespace kvl::freellmapi
