// Content hashes as the program writes them.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace kvl
