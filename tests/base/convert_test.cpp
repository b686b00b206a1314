// Tests of the text-to-integer rule.

#include "base/convert.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/strings.h"

namespace fp {
namespace {

// Runs a table of texts through TryStrToInt, checking both its verdict and the value it stores,
// then checks that StrToInt turns a refusal into an EConvertError that quotes the text.
struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

TEST(StrToInt, FollowsTheStrictRule) {
  // Hex digits may fill all 32 bits, so $FFFFFFFF gives -1 and $80000000 gives INT32_MIN, while
  // decimal 2147483648 is refused. Spaces may lead but not trail, and a tab does not count as one.
  const IntCase cases[] = {
      {"1", true, 1},
      {"-1", true, -1},
      {"+7", true, 7},
      {"   42", true, 42},
      {"0x10", true, 16},
      {"0X10", true, 16},
      {"x10", true, 16},
      {"X1f", true, 31},
      {"$A", true, 10},
      {"$1F", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"99999999999", false, 0},
      {"$100000000", false, 0},
      {"0x", false, 0},
      {"$", false, 0},
      {"-", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"1 ", false, 0},
      {"\t1", false, 0},
      {"- 1", false, 0},
      {"true", false, 0},
      {"abc", false, 0},
      {"1.0", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so finding it again after a refusal shows that the output was left
    // untouched.
    int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(U16(c.text), &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
  }
}

TEST(StrToInt, RaisesConvertErrorNamingTheText) {
  try {
    StrToInt(u"abc");
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace fp
