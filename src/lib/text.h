// Small text helpers shared by every feature that talks to outside services.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Percent-encodes every byte except ASCII letters, digits and "-._~" (space is %20, never "+").
std::string percent_encode(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

// The standard reason phrase of an HTTP status ("Not Found"), or "" for an unknown code.
std::string_view http_reason_phrase(int status);

// Removes leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

}  // namespace kvl
