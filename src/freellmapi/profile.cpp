/*
 * Makes sure the gateway holds a translation profile with ranked models, through gateway_call
 * requests made with the caller's base and token. ensure_translate_profile registers the keyless
 * kilo platform, then finds or creates the profile with profile_id. It fills the profile only when
 * its model list reads empty, sending a priority order that rank_translation_models builds from
 * the gateway's model list. Tiers match plain substrings of lower-cased model ids.
 */
#include "freellmapi/profile.h"

#include <unicode/unistr.h>

#include <array>
#include <functional>
#include <string>

#include "freellmapi/admin.h"

namespace kvl::freellmapi {
namespace {

// One usable model from the list; entries without an integer id never become one.
struct ModelEntry {
  int64_t id;
  std::string platform;
  std::string model;  // lower-cased
};

// ICU lower-cases by Unicode rules, so the tiers match "Gemma-4-31B" as well as "gemma-4-31b".
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// A missing or non-string member reads as an empty string, which matches no platform or model
// part.
std::string string_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (auto part : parts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

bool one_of(const std::string& text, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (text == name) return true;
  }
  return false;
}

bool is_gemma_31b(const ModelEntry& m) {
  return one_of(m.platform, {"google", "nvidia", "openrouter"}) &&
         m.model.find("gemma-4-31b") != std::string::npos;
}
bool is_kilo_big_model(const ModelEntry& m) {
  return m.platform == "kilo" &&
         contains_any(m.model, {"nemotron-3-ultra", "minimax-m3.1-flash", "nemotron-3.5-super"});
}
bool is_kilo_other_model(const ModelEntry& m) {
  // Matches any kilo model whose id contains none of these parts, so the big models of the tier
  // before also match here; only the duplicate check keeps them at their earlier tier.
  return m.platform == "kilo" &&
         !contains_any(m.model, {"safety", "guard", "embed", "code", "omni", "vl:"});
}
bool is_llama_70b_fast(const ModelEntry& m) {
  return one_of(m.platform, {"cerebras", "groq"}) &&
         m.model.find("llama-3.3-70b") != std::string::npos;
}

std::string profile_path(int64_t id, std::string_view rest) {
  return "/api/profiles/" + std::to_string(id) + std::string(rest);
}

// The profile's id: the first entry of that name when its id is an integer, else a new profile.
Result<int64_t> profile_id(std::string_view base, std::string_view token) {
  auto profiles = gateway_call(base, token, "GET", "/api/profiles");
  if (!profiles) return profiles.error();
  if (profiles->is_array()) {
    for (const auto& p : *profiles) {
      if (!p.is_object() || string_member(p, "name") != kProfileName) continue;
      auto id = p.find("id");
      if (id != p.end()) {
        if (auto n = integer_id(*id)) return *n;
      }
      break;  // later entries of that name are not looked at
    }
  }
  // Creates an empty profile under kProfileName; the answer must carry an integer id, or the call
  // fails with the error below.
  json body = {{"emoji", "\xF0\x9F\x8C\x90"}, {"empty", true}, {"name", kProfileName}};
  auto created = gateway_call(base, token, "POST", "/api/profiles", &body);
  if (!created) return created.error();
  if (created->is_object()) {
    if (auto id = created->find("id"); id != created->end()) {
      if (auto n = integer_id(*id)) return *n;
    }
  }
  return CommandError::other("freellmapi: 묶음을 만들지 못했습니다");
}

}  // namespace

// For example 7 and -3 give themselves, while 2^63 held as unsigned, 7.0 and "7" give none.
std::optional<int64_t> integer_id(const json& value) {
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// For example [{id 2, google, "Gemma-4-31B-it"}, {id 5, kilo, "Nemotron-3-Ultra"}, {id 9, groq,
// "x"}] gives [2, 5], because id 9 matches no tier.
std::vector<int64_t> rank_translation_models(const json& models) {
  std::vector<ModelEntry> entries;
  if (models.is_array()) {
    for (const auto& m : models) {
      if (!m.is_object()) continue;
      auto id_member = m.find("id");
      if (id_member == m.end()) continue;
      auto id = integer_id(*id_member);
      if (!id) continue;
      entries.push_back({*id, string_member(m, "platform"), lower(string_member(m, "modelId"))});
    }
  }
  // The tier order is the ranking order: each pass appends the entries it matches, in the order of
  // the list.
  static const std::array<bool (*)(const ModelEntry&), 4> tiers = {
      is_gemma_31b, is_kilo_big_model, is_kilo_other_model, is_llama_70b_fast};
  std::vector<int64_t> ranked;
  for (auto tier : tiers) {
    for (const auto& e : entries) {
      if (!tier(e)) continue;
      bool listed = false;
      // A linear scan keeps each id at its first, best tier; kilo "nemotron-3-ultra" is placed by
      // the second tier and skipped by the third.
      for (int64_t id : ranked) listed = listed || id == e.id;
      if (!listed) ranked.push_back(e.id);
    }
  }
  return ranked;
}

Status ensure_translate_profile(std::string_view base, std::string_view token) {
  // The keyless platform; it may already be there, so the outcome does not matter.
  json kilo = {{"platform", "kilo"}};
  (void)gateway_call(base, token, "POST", "/api/keys", &kilo);

  auto id = profile_id(base, token);
  if (!id) return id.error();

  auto held = gateway_call(base, token, "GET", profile_path(*id, "/models"));
  // Any model already in the profile leaves it untouched. A failed or non-array answer falls
  // through, and the profile is filled.
  if (held && held->is_array() && !held->empty()) return ok_status();

  auto models = gateway_call(base, token, "GET", "/api/models");
  if (!models) return models.error();
  auto ranked = rank_translation_models(*models);
  // Finding nothing to rank is not an error: the profile stays empty, and a later call tries
  // again.
  if (ranked.empty()) return ok_status();

  json order = json::array();
  for (size_t i = 0; i < ranked.size(); ++i) {
    // Priorities count from 1 in rank order; for example, ranked [2, 5] sends id 2 at priority 1
    // and id 5 at priority 2.
    order.push_back({{"enabled", true}, {"modelDbId", ranked[i]}, {"priority", i + 1}});
  }
  auto put = gateway_call(base, token, "PUT", profile_path(*id, "/reorder"), &order);
  if (!put) return put.error();
  return ok_status();
}

}  // namespace kvl::freellmapi
