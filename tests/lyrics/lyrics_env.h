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

  // For a route that never answers; everything else gets a limit loaded machines still meet.
  static constexpr std::chrono::milliseconds kHangLimit{300};

  // No resend wait.
  static LyricsOptions fast(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    LyricsOptions options;
    options.client = http::ClientOptions{};
    options.client->total_timeout = limit;
    options.resend_delay = std::chrono::milliseconds(0);
    return options;
  }
  static http::Client fast_client(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return std::move(http::Client::create(*fast(limit).client).value());
  }

  // The page text of a failure, or the found texts joined for a success.
  template <class T>
  static std::string error_text(const Result<T>& r) {
    return r.ok() ? std::string("(no failure)") : command_error_text(r.error());
  }

  fakes::FakeLyrics sites;
};

}  // namespace kvl::lyrics
