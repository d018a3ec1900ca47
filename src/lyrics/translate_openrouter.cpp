#include "lyrics/translate_openrouter.h"

namespace kvl::lyrics {

// Filled in with the language-model client.
Result<std::string> translate_openrouter(std::string_view, std::string_view, std::string_view) {
  return CommandError::other("openrouter translation is not available in this build yet");
}

}  // namespace kvl::lyrics
