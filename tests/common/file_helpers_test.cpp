// Tests of CopyFileChecked, DirExists and ForceDirs.

#include "common/file_helpers.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/memory_file_system.h"

namespace fp {
namespace {

// Checks how names are cut into folder, name and extension, then how CopyFileChecked behaves. The
// name tests mostly pass the delimiters in, so Windows and POSIX rules both run on either system.
// The copy tests work on an in-memory file system that can refuse operations and give one file two
// names, and judge by the result, the contents and the log.
struct NameCase {
  const char* name;
  const char* file_name_no_ext;
  const char* path_no_ext;
};

TEST(NameHelpers, WindowsNames) {
  // The last dot picks the extension, but the cut falls where that text first occurs in the name:
  // "my.exetool.exe" has the extension ".exe", found first after "my", so only "my" is left.
  const NameCase cases[] = {
      {"C:\\App\\Setup.exe", "Setup", "C:\\App\\Setup"},
      {"C:\\dir.v2\\file", "file", "C:\\dir.v2\\file"},  // a dot in the directory is no extension
      {"report", "report", "report"},
      {"archive.tar.gz", "archive.tar", "archive.tar"},
      {"a.exe.exe", "a", "a"},  // cut at the first occurrence of the extension
      {"my.exetool.exe", "my", "my"},
      {"C:Setup.exe", "Setup", "C:Setup"},  // ":" ends the directory part too
      {"C:\\App\\.hidden", "", "C:\\App\\"},
      {"C:\\App\\", "", "C:\\App\\"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameNoExt(U16(c.name), u"\\:"), U16(c.file_name_no_ext)) << c.name;
    EXPECT_EQ(PathNoExt(U16(c.name), u"\\:"), U16(c.path_no_ext)) << c.name;
  }
}

TEST(NameHelpers, PosixNames) {
  // With "/" as the only delimiter, the extension of "/x/a.b:c" is ".b:c", which leaves "a".
  const NameCase cases[] = {
      {"/opt/app/setup.bin", "setup", "/opt/app/setup"},
      {"/home/u/my.dir/fileplacer", "fileplacer", "/home/u/my.dir/fileplacer"},
      {"/x/a.b:c", "a", "/x/a"},  // ":" is an ordinary character here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameNoExt(U16(c.name), u"/"), U16(c.file_name_no_ext)) << c.name;
    EXPECT_EQ(PathNoExt(U16(c.name), u"/"), U16(c.path_no_ext)) << c.name;
  }
}

TEST(NameHelpers, SplitPathUsesTheSystemsDelimiters) {
  const std::u16string separator(1, PathDelimiters()[0]);
  const std::u16string path = u"dir" + separator + u"sub" + separator + u"name.txt";
  const PathParts parts = SplitPath(path);
  EXPECT_EQ(parts.folder, u"dir" + separator + u"sub" + separator);
  EXPECT_EQ(parts.name, u"name.txt");
}

class CopyFileCheckedTest : public ::testing::Test {
 protected:
  test::MemoryFileSystem fs;
};

TEST_F(CopyFileCheckedTest, ReplacesAnExistingTarget) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  EXPECT_TRUE(CopyFileChecked(fs, u"src", u"dst"));
  EXPECT_EQ(fs.Content(u"dst"), "new");
}

TEST_F(CopyFileCheckedTest, ReportsFailuresAsFalse) {
  fs.AddFile(u"src", "data");
  EXPECT_FALSE(CopyFileChecked(fs, u"missing", u"dst"));
  // A failed copy must not leave an empty target behind.
  EXPECT_FALSE(fs.Has(u"dst"));
  EXPECT_FALSE(CopyFileChecked(fs, u"src", u""));
  fs.Fail(test::MemoryFileSystem::Op::kCopy, u"dst");
  EXPECT_FALSE(CopyFileChecked(fs, u"src", u"dst"));
}

TEST_F(CopyFileCheckedTest, LeavesAFileAloneThatIsBothSourceAndTarget) {
  fs.AddFile(u"real", "keep me");
  // The two names differ as text but lead to one file, so comparing the names alone would miss
  // this case.
  fs.Alias(u"link", u"real");
  EXPECT_FALSE(CopyFileChecked(fs, u"link", u"real"));
  EXPECT_FALSE(CopyFileChecked(fs, u"real", u"real"));
  EXPECT_EQ(fs.Content(u"real"), "keep me");
  EXPECT_TRUE(fs.Log().empty());  // not even attempted
}

}  // namespace
}  // namespace fp
