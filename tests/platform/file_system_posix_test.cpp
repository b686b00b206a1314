// What the POSIX file system adds to the contract: the copy carries the
// permission bits, and a copy that fails part way leaves the old target.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

std::string Native(const std::u16string& name) { return Utf16ToUtf8(name); }

TEST(PosixFileSystem, CopyCarriesThePermissionBits) {
  test::TempDir dir;
  test::WriteFileBytes(dir / u"tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(Native(dir / u"tool").c_str(), 0751), 0);
  ASSERT_TRUE(RealFileSystem().CopyFile(dir / u"tool", dir / u"copy"));
  struct stat st;
  ASSERT_EQ(::stat(Native(dir / u"copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST(PosixFileSystem, ACopyCutShortByAFileSizeLimitLeavesTheOldTarget) {
  test::TempDir dir;
  test::WriteFileBytes(dir / u"big", std::string(64 * 1024, 'n'));
  test::WriteFileBytes(dir / u"target", "old");
  // In a child, so the limit binds only the copy: writes past 4 KiB fail
  // with EFBIG instead of killing the process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(RealFileSystem().CopyFile(dir / u"big", dir / u"target") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short copy was reported as success";
  EXPECT_EQ(test::ReadFileBytes(dir / u"target"), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(Native(dir.Path()))) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "a partial copy was left behind";
}

TEST(PosixFileSystem, NamesThatAreNotUtf8ArePassedThroughByteForByte) {
  test::TempDir dir;
  const std::u16string odd = dir / Utf8ToUtf16("caf\xE9-\xFF.txt");  // Latin-1 bytes
  test::WriteFileBytes(dir / u"src", "data");
  ASSERT_TRUE(RealFileSystem().CopyFile(dir / u"src", odd));
  struct stat st;
  EXPECT_EQ(::stat((Native(dir.Path()) + "/caf\xE9-\xFF.txt").c_str(), &st), 0);
}

}  // namespace
}  // namespace fp
