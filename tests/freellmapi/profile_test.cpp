// The translation profile: ranking the gateway's models and keeping the profile filled.
#include "freellmapi/profile.h"

#include <gtest/gtest.h>

#include "gateway_env.h"

namespace kvl::freellmapi {
namespace {

// Models are ranked on platform and modelId. A modelId matches whatever its case, so 4 and 11
// qualify despite their capitals, but the platform must match exactly. The entries whose id is a
// string ("9"), a float (10.0) or a number past int64's range are left out, and so is the bare
// string entry.
TEST(TranslationRanking, TiersTakeModelsInTheirOrderAndEachIdOnce) {
  auto models = json::parse(R"([
    {"id":1, "platform":"groq", "modelId":"llama-3.3-70b-versatile"},
    {"id":2, "platform":"kilo", "modelId":"some/chat-model"},
    {"id":3, "platform":"kilo", "modelId":"nvidia/Nemotron-3-Ultra:free"},
    {"id":4, "platform":"nvidia", "modelId":"google/GEMMA-4-31B-it"},
    {"id":5, "platform":"kilo", "modelId":"meta/Llama-GUARD-4"},
    {"id":6, "platform":"kilo", "modelId":"qwen/qwen-vl-max"},
    {"id":7, "platform":"kilo", "modelId":"qwen/qwen2.5-vl:free"},
    {"id":8, "platform":"Groq", "modelId":"llama-3.3-70b"},
    {"id":"9", "platform":"google", "modelId":"gemma-4-31b"},
    {"id":10.0, "platform":"google", "modelId":"gemma-4-31b"},
    {"id":11, "platform":"cerebras", "modelId":"LLAMA-3.3-70B"},
    {"id":12, "platform":"google", "modelId":"gemma-4-31b-it"},
    {"id":13, "platform":"kilo", "modelId":"minimax/minimax-m3.1-flash"},
    {"id":18446744073709551615, "platform":"google", "modelId":"gemma-4-31b"},
    "not a model"])");
  // Tier 1: 4, 12; tier 2: 3, 13; tier 3: 2, 6 (3 and 13 already listed; 5 guard, 7 "vl:");
  // tier 4: 1, 11 (8's platform has a capital).
  EXPECT_EQ(rank_translation_models(models), (std::vector<int64_t>{4, 12, 3, 13, 2, 6, 1, 11}));
  // An answer that is not an array ranks nothing rather than failing.
  EXPECT_TRUE(rank_translation_models(json::object()).empty());
}

using TranslationProfile = GatewayEnv;

// Reduces each recorded request to "METHOD path", so the tests compare the order of calls without
// their bodies.
std::vector<std::string> routes(const std::vector<fakes::RecordedRequest>& sent) {
  std::vector<std::string> out;
  for (const auto& r : sent) out.push_back(r.method + " " + r.path);
  return out;
}

// With no profile of that name, the run asks for a kilo key and lists the profiles. It then
// creates a profile (the fake answers with id 100), reads that profile's models, lists all models
// and reorders. Model 22 ranks above 21, so it gets priority 1.
TEST_F(TranslationProfile, AMissingProfileIsCreatedAndFilledInRankOrder) {
  fake.set_models(json::parse(R"([
    {"id":21, "platform":"groq", "modelId":"llama-3.3-70b"},
    {"id":22, "platform":"google", "modelId":"gemma-4-31b-it"}])"));
  ASSERT_TRUE(ensure_translate_profile(fake.url(), fakes::FakeFreellmapi::kToken).ok());
  auto sent = fake.requests();
  EXPECT_EQ(routes(sent),
            (std::vector<std::string>{"POST /api/keys", "GET /api/profiles", "POST /api/profiles",
                                      "GET /api/profiles/100/models", "GET /api/models",
                                      "PUT /api/profiles/100/reorder"}));
  EXPECT_EQ(sent[0].body, R"({"platform":"kilo"})");
  // The body's keys appear in sorted order, so the expected text pins both the fields and how they
  // are written.
  EXPECT_EQ(sent[2].body,
            "{\"emoji\":\"\xF0\x9F\x8C\x90\",\"empty\":true,\"name\":\"tavro-translate\"}");
  EXPECT_EQ(
      sent[5].body,
      R"([{"enabled":true,"modelDbId":22,"priority":1},{"enabled":true,"modelDbId":21,"priority":2}])");
}

// Only the first profile of the name is looked at, even though its id is negative. It already
// holds a model, so no model list or reorder is requested, and id 6 is never read.
TEST_F(TranslationProfile, AProfileHoldingModelsIsNeverChanged) {
  fake.set_profiles(
      json::parse(R"([{"id":-5,"name":"tavro-translate"},{"id":6,"name":"tavro-translate"}])"));
  fake.set_profile_models(-5, json::parse(R"([{"modelDbId":1}])"));
  fake.set_models(json::parse(R"([{"id":22, "platform":"google", "modelId":"gemma-4-31b-it"}])"));
  ASSERT_TRUE(ensure_translate_profile(fake.url(), fakes::FakeFreellmapi::kToken).ok());
  EXPECT_EQ(routes(fake.requests()),
            (std::vector<std::string>{"POST /api/keys", "GET /api/profiles",
                                      "GET /api/profiles/-5/models"}));
}

// A string id does not count as a match, so a new profile is created and the later integer id 8 is
// skipped. A profile list that is an object instead of an array likewise yields no match.
TEST_F(TranslationProfile, ProfileLookupCasesChooseTheIdOrCreateANewOne) {
  struct Case {
    const char* profiles;
    bool creates;
    const char* reorder_path;
  } cases[] = {
      // the first of that name with a string id: a new profile, the later integer id unused
      {R"([{"id":"7","name":"tavro-translate"},{"id":8,"name":"tavro-translate"}])", true,
       "/api/profiles/100/reorder"},
      {R"([{"id":3,"name":"tavro-translate"}])", false, "/api/profiles/3/reorder"},
      {R"({"id":3,"name":"tavro-translate"})", true, "/api/profiles/100/reorder"},
  };
  for (const auto& c : cases) {
    // A fresh gateway for each case keeps each case's request log and created id apart from the
    // fixture's.
    fakes::FakeFreellmapi gateway;
    ASSERT_TRUE(gateway.start());
    gateway.set_profiles(json::parse(c.profiles));
    gateway.set_models(json::parse(R"([{"id":1,"platform":"kilo","modelId":"x"}])"));
    ASSERT_TRUE(ensure_translate_profile(gateway.url(), fakes::FakeFreellmapi::kToken).ok());
    auto r = routes(gateway.requests());
    EXPECT_EQ(std::count(r.begin(), r.end(), "POST /api/profiles"), c.creates ? 1 : 0)
        << c.profiles;
    // The reorder is the run's last request, and it names whichever id was found or created.
    EXPECT_EQ(r.back(), std::string("PUT ") + c.reorder_path) << c.profiles;
  }
}

// A failing read of the profile's models counts as empty, so the full model list is fetched. An
// openai model ranks in no tier, so no reorder is sent and the run still succeeds.
TEST_F(TranslationProfile, EmptyOrUnreadableProfileModelsAreFilledAndNoRankMeansNoReorder) {
  fake.set_profiles(json::parse(R"([{"id":3,"name":"tavro-translate"}])"));
  fake.fail("GET /api/profiles/3/models", 500);
  fake.set_models(json::parse(R"([{"id":1,"platform":"openai","modelId":"gpt"}])"));
  ASSERT_TRUE(ensure_translate_profile(fake.url(), fakes::FakeFreellmapi::kToken).ok());
  auto r = routes(fake.requests());
  EXPECT_EQ(r.back(), "GET /api/models");
}

TEST_F(TranslationProfile, FailuresEndTheRunAndACreationWithoutIdIsNamed) {
  // A creation reply without an id fails the run with the message checked below.
  fake.set_create_answer(json::parse(R"({"name":"tavro-translate"})"));
  auto no_id = ensure_translate_profile(fake.url(), fakes::FakeFreellmapi::kToken);
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().message, "freellmapi: 묶음을 만들지 못했습니다");

  fake.fail("GET /api/profiles", 503);
  fake.fail("POST /api/keys", 500);  // ignored: the profile list's failure ends the run
  auto failed = ensure_translate_profile(fake.url(), fakes::FakeFreellmapi::kToken);
  ASSERT_FALSE(failed.ok());
  // The error carries the profile list's failing status, 503.
  EXPECT_EQ(failed.error().message, "freellmapi HTTP 503 failing on purpose");
}

}  // namespace
}  // namespace kvl::freellmapi
