// Translation by a language model through OpenRouter: the "openrouter:<model>" providers.
#pragma once

#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/result.h"

namespace kvl::lyrics {

// The instruction sent with the text in place of "{{lyrics}}".
extern const std::string_view kLyricsPrompt;

// `key` is the stored OpenRouter key, already known to be present.
Result<std::string> translate_openrouter(std::string_view text, std::string_view model,
                                         std::string_view key);

// One chat completion without streaming: the first non-blank of the answer, its reasoning
// content and its reasoning, trimmed; an empty answer is NotFound.
Result<std::string> openrouter_complete(http::Client& client, std::string_view model,
                                        std::string_view key, std::string_view prompt);

}  // namespace kvl::lyrics
