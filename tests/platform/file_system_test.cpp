#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class RealFileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs = RealFileSystem();
  TempDir dir;
};

TEST_F(RealFileSystemTest, ExistenceTestsTellFilesFromDirectories) {
  WriteFileBytes(dir / u"f", "x");
  EXPECT_TRUE(fs.FileExists(dir / u"f"));
  EXPECT_FALSE(fs.DirExists(dir / u"f"));
  EXPECT_TRUE(fs.DirExists(dir.Path()));
  EXPECT_FALSE(fs.FileExists(dir.Path()));
  EXPECT_FALSE(fs.FileExists(dir / u"missing"));
  EXPECT_FALSE(fs.DirExists(dir / u"missing"));
  EXPECT_FALSE(fs.FileExists(u""));
}

TEST_F(RealFileSystemTest, ForceDirectoriesCreatesEveryMissingParent) {
  const auto deep = test::JoinPath(test::JoinPath(dir / u"a", u"b"), u"c");
  EXPECT_TRUE(fs.ForceDirectories(deep));
  EXPECT_TRUE(fs.DirExists(deep));
  EXPECT_TRUE(fs.ForceDirectories(deep));  // already there
  WriteFileBytes(dir / u"file", "");
  EXPECT_FALSE(fs.ForceDirectories(test::JoinPath(dir / u"file", u"sub")));
}

TEST_F(RealFileSystemTest, CopyReplacesTargetAndLeavesNothingBeside) {
  WriteFileBytes(dir / u"src", "new contents");
  WriteFileBytes(dir / u"dst", "old contents that are longer");
  EXPECT_TRUE(fs.CopyFile(dir / u"src", dir / u"dst"));
  EXPECT_EQ(ReadFileBytes(dir / u"dst"), "new contents");
  EXPECT_EQ(ReadFileBytes(dir / u"src"), "new contents");
}

TEST_F(RealFileSystemTest, FailedCopyKeepsTheOldTarget) {
  WriteFileBytes(dir / u"dst", "old");
  EXPECT_FALSE(fs.CopyFile(dir / u"missing", dir / u"dst"));
  EXPECT_FALSE(fs.CopyFile(dir.Path(), dir / u"dst"));  // a directory is no source
  EXPECT_EQ(ReadFileBytes(dir / u"dst"), "old");
  EXPECT_FALSE(fs.CopyFile(dir / u"dst", u""));
  EXPECT_FALSE(fs.CopyFile(dir / u"dst", test::JoinPath(dir / u"no-dir", u"x")));
}

TEST_F(RealFileSystemTest, MoveNeverReplacesAnExistingTarget) {
  WriteFileBytes(dir / u"a", "a");
  WriteFileBytes(dir / u"b", "b");
  EXPECT_FALSE(fs.MoveFile(dir / u"a", dir / u"b"));
  EXPECT_EQ(ReadFileBytes(dir / u"b"), "b");
  EXPECT_TRUE(fs.MoveFile(dir / u"a", dir / u"c"));
  EXPECT_FALSE(Exists(dir / u"a"));
  EXPECT_EQ(ReadFileBytes(dir / u"c"), "a");
}

TEST_F(RealFileSystemTest, DeleteReportsAMissingFile) {
  WriteFileBytes(dir / u"a", "a");
  EXPECT_TRUE(fs.DeleteFile(dir / u"a"));
  EXPECT_FALSE(fs.DeleteFile(dir / u"a"));
}

TEST_F(RealFileSystemTest, SameFileComparesIdentityNotText) {
  WriteFileBytes(dir / u"a", "a");
  WriteFileBytes(dir / u"b", "a");
  EXPECT_TRUE(fs.SameFile(dir / u"a", dir / u"a"));
  EXPECT_TRUE(fs.SameFile(dir / u"a", test::JoinPath(test::JoinPath(dir.Path(), u"."), u"a")));
  EXPECT_FALSE(fs.SameFile(dir / u"a", dir / u"b"));
  EXPECT_FALSE(fs.SameFile(dir / u"a", dir / u"missing"));
}

TEST_F(RealFileSystemTest, AppendNeverCreatesAndCreateTruncates) {
  EXPECT_EQ(fs.OpenAppend(dir / u"log"), nullptr);
  EXPECT_FALSE(Exists(dir / u"log"));
  WriteFileBytes(dir / u"log", "first\r\n");
  auto append = fs.OpenAppend(dir / u"log");
  ASSERT_NE(append, nullptr);
  EXPECT_TRUE(append->Write("second\r\n"));
  EXPECT_TRUE(append->Close());
  EXPECT_EQ(ReadFileBytes(dir / u"log"), "first\r\nsecond\r\n");
  auto create = fs.CreateWrite(dir / u"log");
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->Close());
  EXPECT_EQ(ReadFileBytes(dir / u"log"), "");
}

TEST_F(RealFileSystemTest, ReadingADirectoryOrMissingFileFails) {
  EXPECT_EQ(fs.OpenRead(dir.Path()), nullptr);
  EXPECT_EQ(fs.OpenRead(dir / u"missing"), nullptr);
  EXPECT_EQ(fs.CreateWrite(u""), nullptr);
}

}  // namespace
}  // namespace fp
