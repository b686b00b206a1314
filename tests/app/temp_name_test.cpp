// Tests of the single-file replace's temporary name.

#include "app/temp_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/name_limits.h"

namespace fp {
namespace {

// The single replace's temporary is the target's name with ".tmp", cut only
// where that would be longer than a file system takes.
TEST(TempNameFor, AddsTmpAndCutsOnlyWhereTheNameWouldNotFit) {
  const std::u16string folder = std::u16string(u"dir") + PathDelimiters()[0];
  const std::u16string fits(kLongestComponent - 4, u'a');  // with ".tmp": just fits
  struct Case {
    const char* label;
    std::u16string target;
    std::u16string temp;
  };
  const Case cases[] = {
      {"short", u"app.cfg", u"app.cfg.tmp"},
      {"in a folder", folder + u"app.cfg", folder + u"app.cfg.tmp"},
      {"just fits", folder + fits, folder + fits + u".tmp"},
      {"one too long", folder + fits + u"b", folder + fits + u".tmp"},
      {"far too long", fits + std::u16string(100, u'c'), fits + u".tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TempNameFor(c.target), c.temp) << c.label;
}

// Cut at a character's end, whatever units the system counts: a character
// outside the BMP is two UTF-16 units and four UTF-8 bytes, never split.
TEST(TempNameFor, NeverSplitsACharacter) {
  std::u16string target;
  while (ComponentLength(target) < kLongestComponent) target += u"\U0001F600";
  const std::u16string temp = TempNameFor(target);
  ASSERT_GE(temp.size(), 4u);
  const std::u16string kept = temp.substr(0, temp.size() - 4);
  EXPECT_EQ(temp.substr(kept.size()), u".tmp");
  EXPECT_EQ(target.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_LE(ComponentLength(temp), kLongestComponent);
  EXPECT_GT(ComponentLength(temp), kLongestComponent - 4);
}

}  // namespace
}  // namespace fp
