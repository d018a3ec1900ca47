// Amazon Translate against the fake, which recomputes every signature from the bytes it got.
#include <gtest/gtest.h>

#include "lyrics/sigv4.h"
#include "lyrics/translators.h"
#include "translate_env.h"

namespace kvl::lyrics {
namespace {

using fakes::TranslateReply;
using fakes::TranslateService;

// Stores the key with spaces around both parts but gives the fake only the trimmed secret, so
// signatures check out only if the client trims the key.
class AmazonTranslation : public AgainstFakeTranslate {
 protected:
  void SetUp() override {
    AgainstFakeTranslate::SetUp();
    key("amazon", " AKIDEXAMPLE : SECRETkey/EXAMPLE+1 ");
    fake.aws_secret("SECRETkey/EXAMPLE+1");
  }
  // The injected clock returns a fixed instant and counts its calls, so tests can see how often
  // the time is read and which date stamp goes out.
  Result<std::string> amazon(std::string_view text,
                             std::optional<std::string> region = "eu-west-1") {
    auto client = shared_http_client();
    EXPECT_TRUE(client.ok());
    return translate_amazon(text, *client, region, [this] {
      ++clock_calls;
      return std::chrono::system_clock::time_point(std::chrono::seconds(1709618828));
    });
  }
  int clock_calls = 0;
};

TEST_F(AmazonTranslation, SignsEveryChunkWithOneTimestampAndItsOwnBody) {
  // The two long lines plus their line feeds do not fit one chunk, so three requests go out; the
  // fake echoes each chunk behind "ko:", and the padded region is trimmed.
  std::string text = std::string(3990, 'a') + "\n" + std::string(3998, 'b') + "\n" + "c \"q\"";
  EXPECT_EQ(message(amazon(text, "  eu-west-1 ")),
            "ok: ko:" + std::string(3990, 'a') + "\nko:" + std::string(3998, 'b') + "\nko:c \"q\"");
  // The clock is read once for the whole text, so every chunk carries the same date stamp.
  EXPECT_EQ(clock_calls, 1);
  EXPECT_EQ(fake.bad_signatures(), 0);
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/");
    std::vector<std::string> names;
    // Collects only these headers, in the order sent, to check the order they go out in.
    for (const auto& [k, v] : r.headers) {
      if (k == "Content-Type" || k.starts_with("X-Amz") || k == "Authorization") names.push_back(k);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Amz-Target", "X-Amz-Date",
                                               "Authorization"}));
    EXPECT_EQ(r.header("Content-Type"), "application/x-amz-json-1.1");
    EXPECT_EQ(r.header("X-Amz-Target"), "AWSShineFrontendService_20170701.TranslateText");
    EXPECT_EQ(r.header("X-Amz-Date"), "20240305T060708Z");
    EXPECT_EQ(r.header("Host"), host_port());
    EXPECT_TRUE(
        r.header("Authorization")
            ->starts_with("AWS4-HMAC-SHA256 "
                          "Credential=AKIDEXAMPLE/20240305/eu-west-1/translate/aws4_request, "
                          "SignedHeaders=content-type;host;x-amz-date;x-amz-target, Signature="));
  }
  EXPECT_EQ(sent[2].body,
            R"({"SourceLanguageCode":"auto","TargetLanguageCode":"ko","Text":"c \"q\""})");
  // The same timestamp over different bodies gives different signatures.
  EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
}

// With a secret different from the client's, the fake's recomputed signature differs; the result
// is a 403 whose service message is passed through.
TEST_F(AmazonTranslation, TheFakeRefusesASignatureOverOtherBytes) {
  fake.aws_secret("another secret");
  EXPECT_EQ(message(amazon("hello")),
            "Amazon Translate HTTP 403 Forbidden: "
            R"({"message":"The request signature we calculated does not match"})");
  EXPECT_EQ(fake.bad_signatures(), 1);
}

TEST_F(AmazonTranslation, RepliesAndErrors) {
  struct Case {
    TranslateReply reply;
    std::string expected;
  };
  // A 200 without a usable TranslatedText gives an empty translation, not an error; error bodies
  // are cut to their first 200 bytes.
  const std::vector<Case> cases = {
      {{200, R"({"SourceLanguageCode":"en"})"}, "ok: "},
      {{200, R"({"TranslatedText":""})"}, "ok: "},
      {{200, R"([])"}, "ok: "},
      {{400, std::string(250, 'e')},
       "Amazon Translate HTTP 400 Bad Request: " + std::string(200, 'e')},
  };
  for (const auto& c : cases) {
    fake.answer(TranslateService::Amazon, c.reply);
    EXPECT_EQ(message(amazon("hello")), c.expected);
  }
  // An empty text is one empty chunk, signed and sent like any other.
  fake.clear_requests();
  fake.answer(TranslateService::Amazon, {200, R"({"TranslatedText":"x"})"});
  EXPECT_EQ(message(amazon("")), "ok: x");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body,
            R"({"SourceLanguageCode":"auto","TargetLanguageCode":"ko","Text":""})");
}

// A time before the epoch fails before any request is sent.
TEST_F(AmazonTranslation, AClockBefore1970IsAnError) {
  auto client = shared_http_client();
  ASSERT_TRUE(client.ok());
  auto r = translate_amazon("x", *client, "us-east-1", [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  });
  EXPECT_TRUE(message(r).starts_with("clock error: ")) << message(r);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kvl::lyrics
