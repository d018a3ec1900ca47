// Translation by a language model through OpenRouter: the "openrouter:<model>" providers.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace kvl::lyrics {

// `key` is the stored OpenRouter key, already known to be present.
Result<std::string> translate_openrouter(std::string_view text, std::string_view model,
                                         std::string_view key);

}  // namespace kvl::lyrics
