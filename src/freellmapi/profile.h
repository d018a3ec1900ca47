// The gateway's translation profile "tavro-translate": its models ranked for translation,
// best first. Created when missing, filled when empty, never changed once it holds models.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl::freellmapi {

// A JSON integer that fits a signed 64-bit value; floats, strings and larger numbers do not.
std::optional<int64_t> integer_id(const json& value);

// The model ids of a "/api/models" answer, tier by tier (Gemma 31B, Kilo's big models, the
// other Kilo chat models, fast Llama 70B), each id once at its first tier.
std::vector<int64_t> rank_translation_models(const json& models);

Status ensure_translate_profile(std::string_view base, std::string_view token);

}  // namespace kvl::freellmapi
