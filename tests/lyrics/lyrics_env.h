// The five fake lyrics sites, with the lyrics layer pointed at them for one test.
#pragma once

#include <gtest/gtest.h>

#include "fakes/lyrics/fake_lyrics.h"
#include "lib/endpoints.h"
#include "lyrics/lrclib.h"

namespace kvl::lyrics {

using fakes::Reply;

class AgainstFakeLyrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sites.start());
    for (const auto& [name, url] : sites.endpoints()) set_endpoint_override(name, url);
  }
  void TearDown() override { clear_endpoint_overrides(); }

  // No resend wait, and a short limit for the route that never answers.
  static LyricsOptions fast() {
    LyricsOptions options;
    options.client = http::ClientOptions{};
    options.client->total_timeout = std::chrono::milliseconds(400);
    options.resend_delay = std::chrono::milliseconds(0);
    return options;
  }
  static http::Client fast_client() { return std::move(http::Client::create(*fast().client).value()); }

  // The page text of a failure, or the found texts joined for a success.
  template <class T>
  static std::string error_text(const Result<T>& r) {
    return r.ok() ? std::string("(no failure)") : command_error_text(r.error());
  }

  fakes::FakeLyrics sites;
};

}  // namespace kvl::lyrics
