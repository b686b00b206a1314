// Tests of replacing every occurrence of a text.

#include "common/text_replace.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/unicode.h"

namespace fp {
namespace {

struct ReplaceCase {
  std::u16string text;
  std::u16string search;
  std::u16string replacement;
  bool quote_aware;
  std::u16string expected;
};

TEST(ReplaceAll, ReplacesInBothModes) {
  const std::u16string placeholder(ReplacePlaceholder);
  const ReplaceCase cases[] = {
      // Escapes as the translation file holds them.
      {u"Line1#13Line2", u"#13", u"\r", false, u"Line1\rLine2"},
      {u"#13#13", u"#13", u"\r", false, u"\r\r"},
      // A search text inside its replacement goes through the placeholder.
      {u"banana", u"a", u"aa", false, u"baanaanaa"},
      {u"banana", u"a", u"aa", true, u"baanaanaa"},
      // Occurrences formed where the pieces join are replaced as well.
      {u"aabb", u"ab", u"", false, u""},
      {u"aabb", u"ab", u"", true, u"ab"},
      // Exact and case-sensitive.
      {u"Abc abc", u"abc", u"x", false, u"Abc x"},
      {u"abc", u"", u"x", false, u"abc"},
      {u"", u"a", u"b", false, u""},
      // Quoted stretches stay; the closing quote is compared like any other.
      {u"ab\"x\"x", u"x", u"y", true, u"ab\"x\"y"},
      {u"ab\"x\"x", u"x", u"y", false, u"ab\"y\"y"},
      {u"\"a\"a\"a\"a", u"a", u"b", true, u"\"a\"b\"a\"b"},
      {u"x\"x", u"\"x", u"y", true, u"x\"x"},
      {u"\"a\"x", u"\"x", u"y", true, u"\"ay"},
      {u"\"a\"\"x", u"\"x", u"y", true, u"\"a\"\"x"},
      {u"abc", u"abcd", u"x", true, u"abc"},
      // Quote-aware with nothing to search for or nothing to search in.
      {u"abc", u"", u"x", true, u"abc"},
      {u"", u"a", u"x", true, u""},
      // A placeholder already in the text comes out as the replacement too.
      {u"a" + placeholder, u"a", u"aa", false, u"aaaa"},
      // The placeholder as a replacement is fine when no guard is needed.
      {u"xx", u"x", placeholder, false, placeholder + placeholder},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    ReplaceAll(text, c.search, c.replacement, c.quote_aware);
    EXPECT_EQ(text, c.expected) << Utf16ToUtf8(c.text) << " / " << Utf16ToUtf8(c.search)
                                << (c.quote_aware ? " (quote-aware)" : "");
  }
}

TEST(ReplaceAll, DefaultsToPlainMode) {
  std::u16string text = u"\"x\"";
  ReplaceAll(text, u"x", u"y");
  EXPECT_EQ(text, u"\"y\"");
}

// Inputs whose placeholder detour could never end are refused before the
// text is touched.
TEST(ReplaceAll, RefusesInputsTheGuardCannotHandle) {
  const std::u16string placeholder(ReplacePlaceholder);
  const ReplaceCase cases[] = {
      {u"a@b", u"@", u"@@", false, u""},
      {u"a@b", u"@", u"@@", true, u""},
      {u"#$#", u"#$", u"<#$>", false, u""},
      {u"ab", u"a", u"a" + placeholder, false, u""},
      {u"ab", u"a", u"a" + placeholder, true, u""},
      // The plain mode gives up on a replacing that never ends.
      {u"aab", u"ab", u"bbaa", false, u""},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    EXPECT_THROW(ReplaceAll(text, c.search, c.replacement, c.quote_aware), EReplaceError)
        << Utf16ToUtf8(c.search) << " -> " << Utf16ToUtf8(c.replacement);
    EXPECT_EQ(text, c.text);
  }
}

// Replacings that end, however many rounds a join of pieces adds, and
// long texts, which must not take a search from the start for every
// occurrence.
TEST(ReplaceAll, EndsLongAndGrowingReplacings) {
  std::u16string text = u"aaaab";
  ReplaceAll(text, u"ab", u"bba");  // each "a" doubles the "b"s after it
  EXPECT_EQ(text, std::u16string(16, u'b') + u"aaaa");

  std::u16string escapes;
  for (int i = 0; i < 200000; ++i) escapes += u"#13";
  ReplaceAll(escapes, u"#13", u"\r");
  EXPECT_EQ(escapes, std::u16string(200000, u'\r'));
}

}  // namespace
}  // namespace fp
