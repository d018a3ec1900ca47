#include "lib/unicode_trim.h"

#include <gtest/gtest.h>

namespace kvl {
namespace {

TEST(TrimUnicodeSpace, RemovesWhiteSpaceOfAnyScriptButKeepsOtherBytes) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n\v\fabc \t", "abc"},
      {"\u00a0\u2003\u3000key\u2028\u202f\u205f\u0085", "key"},
      {"a \u3000 b", "a \u3000 b"},
      {"\u3000\u3000", ""},
      {"\u200bkey\ufeff", "\u200bkey\ufeff"},  // zero-width space and BOM are not white space
      {" \xff key \xfe ", "\xff key \xfe"},
      {"\xc0\xa0key\xc0\xa0", "\xc0\xa0key\xc0\xa0"},  // an overlong space is not a space
      {"key \xe3\x80", "key \xe3\x80"},                // a cut-off U+3000 stays
      {"\x80 key", "\x80 key"},
      {"키 ", "키"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kvl
