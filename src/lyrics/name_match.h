// The one decision shared by album art, lyrics sites and the album lookup: is the name a
// service answered the name that was asked for?
#pragma once

#include <string>
#include <string_view>

namespace kvl::lyrics {

// Lower-cased letters and digits of any script in words joined by single spaces. Everything
// else (punctuation, symbols, non-alphabetic combining marks, invalid UTF-8) splits words.
std::string normalize_name(std::string_view text);

// True when at least two thirds of the wanted text's words of two or more UTF-8 bytes occur
// in the found text as substrings. Not symmetric: found is the service's, wanted the caller's.
bool names_match(std::string_view found, std::string_view wanted);

}  // namespace kvl::lyrics
