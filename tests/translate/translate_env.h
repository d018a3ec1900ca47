// Points every translation service at one fake translation server for a test, with keys kept
// in memory.
#pragma once

#include <gtest/gtest.h>

#include "fakes/translate/fake_translate.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "lyrics/translate.h"
#include "support/net.h"

namespace kvl::lyrics {

class AgainstFakeTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    set_secret_backend(make_memory_secret_backend());
    for (const char* name : {"google-translate", "mymemory", "microsoft-translator",
                             "google-cloud-translate", "papago", "amazon-translate"}) {
      set_endpoint_override(name, fake.url());
    }
    // Distinct prefixes tell the instances and the two DeepL hosts apart.
    for (int i = 1; i <= 4; ++i) {
      set_endpoint_override("lingva-" + std::to_string(i), fake.url() + "/l" + std::to_string(i));
    }
    set_endpoint_override("deepl", fake.url() + "/deepl");
    set_endpoint_override("deepl-free", fake.url() + "/deepl-free");
  }
  void TearDown() override {
    clear_endpoint_overrides();
    set_secret_backend(nullptr);
  }

  // Stored as given (not trimmed), so keys with white space or control characters can be set.
  static void key(const std::string& account, const std::string& value) {
    ASSERT_TRUE(secret_backend()->write({"Kinvale", account}, value).ok());
  }

  static Result<std::string> translate(std::string_view text, std::string_view provider,
                                       std::optional<std::string> instance = std::nullopt,
                                       std::optional<std::string> region = std::nullopt) {
    return translate_lyrics(text, provider, instance, region);
  }

  static std::string message(const Result<std::string>& r) {
    return r.ok() ? "ok: " + r.value() : r.error().message;
  }

  std::string host_port() const { return fake.url().substr(std::string("http://").size()); }

  fakes::FakeTranslate fake;
};

}  // namespace kvl::lyrics
