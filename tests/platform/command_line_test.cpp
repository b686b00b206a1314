// Tests of splitting a Windows command line.

#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/unicode.h"

namespace fp {
namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> args;
};

TEST(SplitCommandLine, FollowsTheWindowsRule) {
  const SplitCase cases[] = {
      {u"prog", {u"prog"}},
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog \t a\r\n b  ", {u"prog", u"a", u"b"}},
      {u"\x01prog\x1F"
       u"a",
       {u"prog", u"a"}},  // every code 1..32 separates
      {u"\"C:\\Program Files\\x.exe\" list.txt", {u"C:\\Program Files\\x.exe", u"list.txt"}},
      {u"prog \"\" list.txt", {u"prog", u"list.txt"}},  // an empty pair vanishes
      {u"prog \"\" \"\"  \"\"list.txt", {u"prog", u"list.txt"}},
      {u"prog \"\"\"\"x", {u"prog", u"x"}},
      {u"prog a\"b c\"d e", {u"prog", u"ab cd", u"e"}},
      {u"prog \"open to the end", {u"prog", u"open to the end"}},
      {u"prog a\\\"b\\ c", {u"prog", u"a\\b\\ c"}},  // backslashes mean nothing
      {u"prog \"\"", {u"prog"}},
      {u"prog \" \"", {u"prog", u" "}},
      {u"prog a \"\" \"\" ", {u"prog", u"a"}},
      {u"prog a \"\"\"x\"", {u"prog", u"a", u"x"}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << Utf16ToUtf8(c.line);
  }
}

TEST(SplitCommandLine, StopsAtTheFirstEmptyArgument) {
  // "\"\"" followed by a blank and the end leaves nothing: counting stops,
  // so nothing after a lone quote pair at the end is seen.
  EXPECT_EQ(SplitCommandLine(u"prog a \"\"").size(), 2u);
  EXPECT_EQ(SplitCommandLine(std::u16string(u"prog a\0b", 8)),
            (std::vector<std::u16string>{u"prog", u"a"}));
}

}  // namespace
}  // namespace fp
