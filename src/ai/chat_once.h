// The model list of a service and a one-shot answer without streaming (AI settings and the
// service tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl::ai {

// The ids of `data` (else `models`) in a model list reply: `id`, else `name`; sorted by
// bytes, without repeats.
std::vector<std::string> model_ids(const json& reply);

Result<std::vector<std::string>> ai_list_models(std::string_view base_url,
                                                std::string_view key_account);

// {"messages":[...],"model":...,"temperature":t} with `model` left out when blank or "empty".
json chat_body(json messages, std::string_view model, double temperature);

Result<std::string> ai_chat_once(std::string_view base_url, std::string_view key_account,
                                 std::string_view model, std::string_view prompt);

}  // namespace kvl::ai
