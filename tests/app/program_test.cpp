// One run of the program on fake services: the start-up steps, the copy
// mode and the shutdown, seen from the files and the services they used.
#include "app/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "app/version.h"
#include "common/text_profile_files.h"
#include "lang/lang.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/shell_folders.h"
#include "platform/text_encoding.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"
#include "tests/support/memory_file_system.h"

namespace fp {
namespace {

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder + PathDelimiters()[0] + name;
}

// "Setup.exe" in App, the local application-data folder Local, everything in
// memory, a clock that stands still.
class RunProgramTest : public ::testing::Test {
 protected:
  RunProgramTest() {
    files.AddDirectory(u"App");
    files.AddDirectory(u"Local");
    shell.folders[csidl::kLocalAppData] = u"Local";
    services.files = &files;
    services.profiles = &profiles;
    services.shell_folders = &shell;
    services.registry = &registry;
    services.clock = &clock;
    services.sleeper = &sleeper;
  }

  // The log's lines after the start lines, without the date and time.
  std::vector<std::string> LoggedWork() const {
    std::vector<std::string> lines;
    const std::string log = files.Content(Join(u"App", u"Setup.log"));
    const std::string prefix = "D2024-3-9 T14:5:7 ";
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      std::string line = log.substr(start, end - start);
      if (line.starts_with(prefix)) line.erase(0, prefix.size());
      lines.push_back(line);
    }
    // The title line and the run's two start lines come first.
    lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(3, std::ssize(lines)));
    return lines;
  }

  // Runs a replace of app.bin by new.bin, with the settings file beside
  // the program, while app.bin stays in use for the given number of tries.
  void ReplaceHeldTarget(const std::string& settings, int tries) {
    files.AddFile(Join(u"App", u"Setup.ini"), settings);
    files.AddFile(u"new.bin", "new");
    files.AddFile(u"app.bin", "old");
    files.HoldInUse(u"app.bin", tries);
    EXPECT_EQ(RunProgram(services, exe, {u"new.bin", u"app.bin"}), 0);
  }

  test::MemoryFileSystem files;
  TextProfileFiles profiles{files};
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  test::FakeClock clock;
  test::FakeSleeper sleeper;
  Services services;
  const std::u16string exe = Join(u"App", u"Setup.exe");
};

TEST_F(RunProgramTest, ARunLooksForTheSettingsFolderOnceThenCopiesAndShutsDown) {
  files.AddFile(Join(u"App", u"new.bin"), "new");
  files.AddFile(Join(u"App", u"app.bin"), "old");
  EXPECT_EQ(RunProgram(services, exe, {Join(u"App", u"new.bin"), Join(u"App", u"app.bin")}), 0);
  EXPECT_EQ(shell.lookups, 1);  // the settings and the log share one lookup
  EXPECT_TRUE(files.DirExists(Join(u"Local", u"Vantor")));
  EXPECT_FALSE(files.Has(Join(Join(u"Local", u"Vantor"), u"Setup.log")));  // the log is off
  EXPECT_EQ(files.Content(Join(u"App", u"app.bin")), "new");
  EXPECT_EQ(Language, nullptr);  // the translation component is gone again
}

TEST_F(RunProgramTest, WithTheLogOnTheRunIsLoggedBesideTheSettings) {
  files.AddFile(Join(u"App", u"Setup.ini"), "[DEBUG]\r\nlog=1\r\n");
  EXPECT_EQ(RunProgram(services, exe, {}), 0);
  EXPECT_EQ(shell.lookups, 0);  // settings beside the program need no folder
  EXPECT_FALSE(files.DirExists(Join(u"Local", u"Vantor")));
  const std::string now = "D2024-3-9 T14:5:7 ";
  EXPECT_EQ(files.Content(Join(u"App", u"Setup.log")),
            "Setup  logfile\r\n" + now + "*******************\r\n" + now + "Uruchomiono program " +
                EncodeText(exe) + ", wersja " FP_VERSION_TEXT ", proces " +
                std::to_string(CurrentProcessId()) + "\r\n");
}

TEST_F(RunProgramTest, ARegistryErrorOfTheLookupCostsTheLogButNotTheCopy) {
  shell.folders.clear();
  registry.SetNonText(RegistryRoot::kCurrentUser,
                      u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      u"Local AppData");
  files.AddFile(u"new.bin", "new");
  EXPECT_EQ(RunProgram(services, exe, {u"new.bin", u"app.bin"}), 0);
  EXPECT_EQ(files.Content(u"app.bin"), "new");
  EXPECT_EQ(Language, nullptr);
}

TEST_F(RunProgramTest, ATargetLetGoWithinTheBudgetIsReplacedAndTheWaitLogged) {
  ReplaceHeldTarget("[DEBUG]\r\nlog=1\r\n", 3);
  EXPECT_EQ(files.Content(u"app.bin"), "new");
  EXPECT_FALSE(files.Has(u"app.bin.tmp"));
  EXPECT_EQ(sleeper.Paused(), std::chrono::milliseconds(5 + 10 + 20));
  const auto lines = LoggedWork();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(
      lines[2].starts_with(EncodeText(u"Oczekiwanie na \"app.bin\": 35 ms, cel zwolniony: ")))
      << lines[2];
  EXPECT_EQ(lines[3], EncodeText(u"Zastąpienie \"app.bin\" plikiem \"app.bin.tmp\": wykonano"));
}

TEST_F(RunProgramTest, ATargetStillHeldWhenTheBudgetIsSpentKeepsTheCopyBesideIt) {
  ReplaceHeldTarget("[DEBUG]\r\nlog=1\r\n[COPY]\r\nWaitSeconds=2\r\n", 1'000'000);
  EXPECT_EQ(files.Content(u"app.bin"), "old");
  EXPECT_EQ(files.Content(u"app.bin.tmp"), "new");
  EXPECT_EQ(sleeper.Paused(), std::chrono::milliseconds(2000));
  const auto lines = LoggedWork();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], EncodeText(u"Limit oczekiwania na zajęte pliki (2000 ms) wyczerpany: dalsze "
                                 u"pliki bez czekania"));
  EXPECT_TRUE(
      lines[3].starts_with(EncodeText(u"Oczekiwanie na \"app.bin\": 2000 ms, cel nadal zajęty: ")))
      << lines[3];
  EXPECT_TRUE(
      lines[4].starts_with(EncodeText(u"Zastąpienie \"app.bin\" plikiem \"app.bin.tmp\": błąd: ")))
      << lines[4];
}

TEST_F(RunProgramTest, NoWaitingWhenTheSettingsSayZero) {
  ReplaceHeldTarget("[COPY]\r\nWaitSeconds=0\r\n", 1);
  EXPECT_EQ(files.Content(u"app.bin"), "old");
  EXPECT_EQ(files.Content(u"app.bin.tmp"), "new");
  EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(RunProgramTest, OneBudgetServesTheWholeJobList) {
  files.AddFile(Join(u"App", u"Setup.ini"), "[COPY]\r\nWaitSeconds=1\r\n");
  files.AddFile(u"src", "new");
  for (const auto* target : {u"a", u"b", u"c"}) {
    files.AddFile(target, "old");
    files.HoldInUse(target, 1'000'000);
  }
  files.AddFile(u"list.txt", "result.txt\r\nsrc\r\na\r\nsrc\r\nb\r\nsrc\r\nc\r\nsrc\r\nd\r\n");
  EXPECT_EQ(RunProgram(services, exe, {u"list.txt"}), 0);
  // The first held target spends the budget; the others get one try.
  EXPECT_EQ(sleeper.Paused(), std::chrono::milliseconds(1000));
  EXPECT_EQ(files.Content(u"a"), "old");
  EXPECT_EQ(files.Content(u"c"), "old");
  EXPECT_EQ(files.Content(u"d"), "new");
  EXPECT_EQ(files.Content(u"result.txt"), "OK\r\n");
}

TEST_F(RunProgramTest, TheFilesWaitOnlyWhileTheRunLasts) {
  EXPECT_EQ(RunProgram(services, exe, {}), 0);
  EXPECT_EQ(files.TargetsInUseWait(), nullptr);
}

}  // namespace
}  // namespace fp
