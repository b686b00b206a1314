// Runs the built program the way an installer does, in a fresh folder, and
// looks only at what it leaves on disk and at its exit code.
#include <gtest/gtest.h>

#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;

class EndToEnd : public ::testing::Test {
 protected:
  // Runs the program in the test's folder; every run must exit with 0.
  void Run(const std::vector<std::u16string>& args, ChildOptions options = {}) {
    options.working_directory = dir.Path();
    // Where the Linux build looks for its settings: a folder of the test's
    // own rather than the user's.
    options.environment.push_back({u"XDG_DATA_HOME", dir.Path()});
    ASSERT_EQ(test::RunProgramUnderTest(args, options), 0);
  }

  std::u16string At(std::u16string_view name) const { return dir / name; }

  test::TempDir dir;
};

TEST_F(EndToEnd, OtherArgumentCountsTouchNothing) {
  WriteFileBytes(At(u"a"), "a");
  WriteFileBytes(At(u"b"), "b");
  Run({});
  Run({At(u"a"), At(u"b"), At(u"c")});
  EXPECT_EQ(ReadFileBytes(At(u"b")), "b");
  EXPECT_FALSE(Exists(At(u"c")));
  EXPECT_FALSE(Exists(At(u"b.tmp")));
}

TEST_F(EndToEnd, ReplaceCopiesSourceOverTarget) {
  WriteFileBytes(At(u"new.bin"), std::string("new\0bytes", 9));
  WriteFileBytes(At(u"app.bin"), "old and longer");
  Run({At(u"new.bin"), At(u"app.bin")});
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), std::string("new\0bytes", 9));
  EXPECT_EQ(ReadFileBytes(At(u"new.bin")), std::string("new\0bytes", 9));
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceCreatesAMissingTarget) {
  WriteFileBytes(At(u"new.bin"), "new");
  Run({u"new.bin", u"app.bin"});  // relative names resolve against the current folder
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "new");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceWithAMissingSourceTouchesNothing) {
  WriteFileBytes(At(u"app.bin"), "old");
  Run({At(u"missing"), At(u"app.bin")});
  Run({dir.Path(), At(u"app.bin")});  // a directory is no source
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "old");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceLeavesAFileThatIsBothSourceAndTargetAlone) {
  WriteFileBytes(At(u"app.bin"), "keep");
  Run({At(u"app.bin"), test::JoinPath(test::JoinPath(dir.Path(), u"."), u"app.bin")});
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "keep");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ATargetInUseStaysWithTheCopyBesideIt) {
  WriteFileBytes(At(u"new.bin"), "new");
  WriteFileBytes(At(u"app.bin"), "old");
  {
    HeldFile held(At(u"app.bin"));
    if (!held.Held()) GTEST_SKIP() << "this system does not lock files in use";
    Run({At(u"new.bin"), At(u"app.bin")});
  }
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "old");
  EXPECT_EQ(ReadFileBytes(At(u"app.bin.tmp")), "new");
}

TEST_F(EndToEnd, JobListCopiesEveryJobAndWritesOk) {
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"b.txt"), "B");
  WriteFileBytes(At(u"old.txt"), "old");
  WriteFileBytes(At(u"result.txt"), "stale content that must go");
  const std::string list = EncodeText(At(u"result.txt")) + "\r\n" +  // result file
                           EncodeText(At(u"a.txt")) + "\r\n" + EncodeText(At(u"x.txt")) + "\r\n" +
                           EncodeText(At(u"missing")) + "\r\n" + EncodeText(At(u"y.txt")) +
                           "\n" +  // LF-only endings read the same
                           "b.txt\r\nold.txt\r\n";
  WriteFileBytes(At(u"list.txt"), list);
  Run({At(u"list.txt")});
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
  EXPECT_FALSE(Exists(At(u"y.txt")));
  EXPECT_EQ(ReadFileBytes(At(u"old.txt")), "B");
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
}

TEST_F(EndToEnd, JobListNamesInTheTextEncodingReachTheFileSystem) {
  const std::u16string name = u"Z\u00FCrich \u00E9t\u00E9.txt";
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "result.txt\r\na.txt\r\n" + EncodeText(name) + "\r\n");
  Run({u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(name)), "A");
}

TEST_F(EndToEnd, AnEmptyQuotedArgumentVanishes) {
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "result.txt\r\na.txt\r\nx.txt\r\n");
  Run({u"", u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
}

TEST_F(EndToEnd, JobsThatAllFailStillGetOk) {
  WriteFileBytes(At(u"list.txt"), "result.txt\r\nmissing1\r\nx\r\nmissing2\r\n");
  Run({u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
  EXPECT_FALSE(Exists(At(u"x")));
}

TEST_F(EndToEnd, AMissingListWritesNoResult) {
  ChildOptions options;
  options.stdout_file = At(u"stdout.txt");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "");
}

TEST_F(EndToEnd, AnEmptyResultNameSendsOkToStandardOutput) {
  WriteFileBytes(At(u"list.txt"), "");
  ChildOptions options;
  options.stdout_file = At(u"stdout.txt");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "OK\r\n");

  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "\r\na.txt\r\nx.txt\r\n");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "OK\r\n");
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
}

TEST_F(EndToEnd, WithoutStandardOutputTheOkIsLostQuietly) {
  WriteFileBytes(At(u"list.txt"), "");
  ChildOptions options;
  options.stdout_closed = true;
  Run({u"list.txt"}, options);  // exit code 0, no crash
  // Nor does the "OK" land in a file instead.
  EXPECT_EQ(dir.Names(), std::vector<std::u16string>{u"list.txt"});
}

TEST_F(EndToEnd, AnUnwritableResultStillEndsWithZero) {
  WriteFileBytes(At(u"list.txt"),
                 EncodeText(test::JoinPath(At(u"no-such-dir"), u"r.txt")) + "\r\n");
  Run({u"list.txt"});
  EXPECT_FALSE(Exists(At(u"no-such-dir")));
}

}  // namespace
}  // namespace fp
