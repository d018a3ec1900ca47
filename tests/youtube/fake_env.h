// Starts the fake YouTube and points the YouTube layer at it for one test.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_youtube.h"
#include "lib/endpoints.h"
#include "support/closed_port.h"
#include "youtube/request.h"

namespace kvl::youtube {

// Each test gets its own fake server, with both the youtube and ytimg endpoints pointed at it.
// TearDown clears the overrides, so one test's redirect never reaches the next.
class AgainstFakeYouTube : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    set_endpoint_override("youtube", fake.url());
    set_endpoint_override("ytimg", fake.url());
  }
  void TearDown() override { clear_endpoint_overrides(); }

  // The one request the command made, checked to be the only one.
  fakes::RecordedRequest only_request() {
    auto sent = fake.requests();
    // EXPECT keeps the test running. An empty record then yields a default RecordedRequest, so
    // front() is never called on an empty vector.
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? fakes::RecordedRequest{} : sent.front();
  }

  static std::vector<std::string> names(const fakes::RecordedRequest& r) {
    // Only the four headers the tests compare are kept, as "Name: value" in r.headers order, so
    // other headers the client adds do not break the comparison.
    std::vector<std::string> out;
    for (const auto& [k, v] : r.headers) {
      if (k == "User-Agent" || k == "Accept-Language" || k == "Cookie" || k == "Content-Type") {
        out.push_back(k + ": " + v);
      }
    }
    return out;
  }

  static std::vector<std::string> page_headers() {
    return {"User-Agent: " + std::string(desktop_user_agent), "Accept-Language: en-US,en;q=0.9",
            "Cookie: CONSENT=YES+1"};
  }
  static std::vector<std::string> api_headers() {
    return {"User-Agent: " + std::string(desktop_user_agent), "Content-Type: application/json"};
  }
  static std::string api_body(std::string_view member, std::string_view value) {
    // Tests compare the body as a string, so this context must match the one the YouTube layer
    // sends byte for byte; member and value are pasted in without escaping.
    return R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20240814.00.00","hl":"en"}},")" +
           std::string(member) + R"(":")" + std::string(value) + R"("})";
  }
  static std::string api_query() { return "key=" + std::string(web_client_key); }

  static std::string closed_port_url() { return kvl::closed_port_url(); }

  fakes::FakeYouTube fake;
};

}  // namespace kvl::youtube
