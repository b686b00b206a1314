// End-to-end tests of a running program's file as a target on Linux.

// A running program's file as a target on Linux. Linux replaces it by
// rename without a word, so it is in use only for the in-place copy, taken
// where no file may be created in its folder: opening it for writing then
// fails with ETXTBSY until the program ends. Run as an ordinary user (root
// may create files anywhere), with real time, so the times are reported and
// checked only against generous bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/system_oddities.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;

class InUsePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::UnprivilegedRunner().empty()) GTEST_SKIP() << "no setpriv to run as an ordinary user";
    fs::permissions(fs::path(dir.Path()), kOpen);
    // Where this run's settings and log go: the ordinary user's own folder,
    // as the program writes a log only where no other user may plant a link
    // at its name.
    fs::create_directory(fs::path(dir / u"Vantor"));
    fs::permissions(fs::path(dir / u"Vantor"), kOpen);
    ASSERT_TRUE(test::GiveToUnprivilegedUser(dir / u"Vantor"));
    fs::create_directory(fs::path(dir / u"closed"));
    fs::permissions(fs::path(dir / u"closed"), kOpen);
    WriteFileBytes(dir / u"src.bin", "new");
    fs::permissions(fs::path(dir / u"src.bin"),
                    fs::perms::owner_read | fs::perms::others_read | fs::perms::group_read);
    WriteFileBytes(dir / u"list.txt", "\r\nsrc.bin\r\nclosed/app\r\n");
  }

  // closed/app becomes a program that runs for seconds, and is started.
  void StartTarget(int seconds) {
    running.reset();
    fs::copy_file("/bin/sleep", fs::path(dir / u"closed/app"),
                  fs::copy_options::overwrite_existing);
    fs::permissions(fs::path(dir / u"closed/app"), fs::perms::all);
    program = ReadFileBytes(dir / u"closed/app");
    running.emplace(dir / u"closed/app",
                    std::vector<std::u16string>{Utf8ToUtf16(std::to_string(seconds))});
    ASSERT_TRUE(running->Started());
  }

  void Settings(const std::string& copy) {
    WriteFileBytes(dir / u"Vantor/fileplacer.ini", "[DEBUG]\nlog=1\n[COPY]\n" + copy);
  }

  // Runs the program as an ordinary user; returns how long it took.
  std::chrono::milliseconds Run(const std::vector<std::u16string>& args) {
    std::vector<std::u16string> full = test::UnprivilegedPrefix(test::ProgramPath());
    full.insert(full.end(), args.begin(), args.end());
    ChildOptions options;
    options.working_directory = dir.Path();
    options.environment.push_back({u"XDG_DATA_HOME", dir.Path()});
    options.timeout_seconds = 120;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunChild(test::UnprivilegedRunner(), full, options), 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  }

  std::string Log() const { return ReadFileBytes(dir / u"Vantor/fileplacer.log"); }

  test::TempDir dir;
  std::string program;
  std::optional<BackgroundChild> running;
};

const std::vector<std::u16string> kSingle = {u"src.bin", u"closed/app"};
const std::vector<std::u16string> kList = {u"list.txt"};

TEST_F(InUsePosix, AProgramThatEndsWithinTheBudgetIsOverwritten) {
  Settings("WaitSeconds=30\n");
  for (const auto& args : {kSingle, kList}) {
    StartTarget(2);
    const auto took = Run(args);
    std::printf("the program ran for 2 s more; the copy took %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_TRUE(ReadFileBytes(dir / u"closed/app") == "new") << "the program was not overwritten";
    EXPECT_LT(took, std::chrono::seconds(25));
  }
  EXPECT_NE(Log().find(EncodeText(u"cel zwolniony: Text file busy (kod 26)")), std::string::npos)
      << Log();
}

TEST_F(InUsePosix, AProgramStillRunningKeepsItsFileWithinTheBudgetAndAMargin) {
  for (const char* budget : {"1", "0"}) {
    Settings(std::string("WaitSeconds=") + budget + "\n");
    for (const auto& args : {kSingle, kList}) {
      StartTarget(60);
      const auto took = Run(args);
      std::printf("budget %s s: the copy took %lld ms\n", budget,
                  static_cast<long long>(took.count()));
      EXPECT_TRUE(ReadFileBytes(dir / u"closed/app") == program) << "the program was overwritten";
      EXPECT_FALSE(Exists(dir / u"closed/app.tmp"));
      EXPECT_LT(took, std::chrono::seconds(15));
      if (budget[0] == '1') {
        EXPECT_GE(took, std::chrono::milliseconds(900));  // it did wait
      }
    }
  }
  const std::string log = Log();
  EXPECT_NE(log.find(EncodeText(u"cel nadal zajęty: Text file busy (kod 26)")), std::string::npos)
      << log;
}

}  // namespace
}  // namespace fp
