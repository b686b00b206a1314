// Tests of splitting a path at its last delimiter.

#include "base/path_split.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace fp {
namespace {

TEST(SplitPath, CutsAfterTheLastDelimiter) {
  struct Case {
    const char* path;
    const char16_t* delimiters;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\App\\Setup.exe", u"\\:", "C:\\App\\", "Setup.exe"},
      {"C:Setup.exe", u"\\:", "C:", "Setup.exe"},  // a drive ends a folder too
      {"C:\\", u"\\:", "C:\\", ""},
      {"\\\\server\\share\\a", u"\\:", "\\\\server\\share\\", "a"},
      {"/opt/app/setup.bin", u"/", "/opt/app/", "setup.bin"},
      {"/x/a:b", u"/", "/x/", "a:b"},  // ":" is an ordinary character here
      {"/", u"/", "/", ""},
      {"dir/", u"/", "dir/", ""},
      {"plain", u"/", "", "plain"},
      {"", u"/", "", ""},
      {"żółw/ärger", u"/", "żółw/", "ärger"},
  };
  for (const auto& c : cases) {
    const std::u16string path = U16(c.path);
    const PathParts parts = SplitPath(path, c.delimiters);
    EXPECT_EQ(parts.folder, U16(c.folder)) << c.path;
    EXPECT_EQ(parts.name, U16(c.name)) << c.path;
    EXPECT_EQ(parts.folder.data(), path.data()) << c.path;  // views into the path itself
  }
}

}  // namespace
}  // namespace fp
