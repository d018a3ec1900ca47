#pragma once
// A fake GitHub on 127.0.0.1 as the "github" endpoint, and a token in a memory secret store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/github/fake_github.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"

namespace kvl {

inline constexpr const char* kTestToken = "ghp_test-token-1";

class GitHubEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start());
    set_endpoint_override("github", hub.url());
    set_secret_backend(make_memory_secret_backend());
    ASSERT_TRUE(save_secret("github", kTestToken).ok());
    hub.require_token(kTestToken);
    hub.add_repo("o/r", R"({"full_name":"o/r","private":true,"default_branch":"main"})");
  }
  void TearDown() override {
    clear_endpoint_overrides();
    set_secret_backend(nullptr);
  }

  // The requests GitHub received, "METHOD path?query".
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r.path.rfind("/__", 0) != 0) out.push_back(r.method + " " + r.target());
    }
    return out;
  }

  fakes::FakeGitHub hub;
};

}  // namespace kvl
