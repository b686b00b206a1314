// Tests of the UTF-8 and UTF-16 conversion.

#include "base/unicode.h"

#include <gtest/gtest.h>

namespace fp {
namespace {

TEST(Unicode, DecodesValidUtf8) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xB3\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00F3\u20AC\U0001F600");
}

TEST(Unicode, EveryByteStringSurvivesTheRoundTrip) {
  const std::string cases[] = {
      "plain",
      "\xFF\xFE\x80",  // bytes that never start a sequence
      "\xC3",          // a sequence cut short at the end
      "\xE2\x82x",     // a sequence cut short by a plain byte
      "\xC0\xAF",      // an overlong '/'
      "\xED\xA0\x80",  // an encoded surrogate
      std::string("nul\0inside", 10),
  };
  for (const auto& bytes : cases) {
    const std::u16string text = Utf8ToUtf16(bytes);
    EXPECT_EQ(Utf16ToUtf8(text), bytes);
  }
}

TEST(Unicode, InvalidBytesBecomeLowSurrogateEscapes) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), u"a\xDCFF");
}

}  // namespace
}  // namespace fp
