// Tests of the debug log.

#include "log/debug_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/strings.h"
#include "base/unicode.h"
#include "common/file_helpers.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "platform/text_encoding.h"
#include "settings/app_ini_file.h"
#include "settings/shfolders.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"
#include "tests/support/real_files_services.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::JoinPath;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Ends in a blank, so a line's text can follow it directly.
constexpr char kNow[] = "D2024-3-9 T14:5:7 ";  // how the fake clock writes its moment

// "Setup.exe" in App, the local application-data folder Local, real files
// and profiles in a temporary folder, a clock that stands still.
class DebugLogTest : public ::testing::Test {
 protected:
  // The program's folder is created, but Local is only made known to the shell. A test can
  // therefore check that a run did not create it.
  DebugLogTest() {
    RealFileSystem().ForceDirectories(app);
    shell.folders[csidl::kLocalAppData] = local;
  }

  // One run's start-up and shutdown of the settings and the log; returns
  // whether the log was on.
  bool Run() {
    // Each call reads the settings afresh, so a settings file written just before it takes effect.
    // The log is declared second and is therefore destroyed first, while the settings it was given
    // still exist.
    AppIniFile run_settings(services, exe);
    const DebugLog log(services, run_settings);
    return log.DebugLogEnabled();
  }

  // Both lines carry the same moment because the fake clock stands still. The title line is left
  // out, as only the first run writes it.
  std::string StartLines() {
    return std::string(kNow) + "*******************\r\n" + kNow + "Uruchomiono program " +
           EncodeText(exe) + "\r\n";
  }

  // The order of these members matters, since each initializer uses members declared above it: the
  // paths build on dir, the services hold pointers to the three fakes, and the settings take the
  // services.
  test::TempDir dir;
  const std::u16string app = dir / u"App";
  const std::u16string exe = JoinPath(app, u"SETUP.exe");
  const std::u16string local = dir / u"Local";
  const std::u16string vantor = JoinPath(local, u"Vantor");
  const std::u16string beside_ini = JoinPath(app, u"SETUP.ini");
  const std::u16string beside_log = JoinPath(app, u"SETUP.log");
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  test::FakeClock clock;
  const Services services = test::RealFilesWith(&shell, &registry, &clock);
  // Built before the constructor body enters the local folder into the shell, and before a test
  // writes its settings file. The tests therefore rely on AppIniFile looking for the file only
  // when it is first needed.
  AppIniFile settings{services, exe};
};

TEST_F(DebugLogTest, WithoutASettingsFileTheLogIsOffButItsNameIsKnown) {
  DebugLog log(services, settings);
  EXPECT_FALSE(log.DebugLogEnabled());
  EXPECT_EQ(log.DebugLogFileName(), JoinPath(vantor, u"SETUP.log"));
  // Writing to a log that is off does nothing and raises nothing.
  log.WriteDebugLog(u"not written");
  EXPECT_FALSE(Exists(log.DebugLogFileName()));
}

TEST_F(DebugLogTest, TheLogTakesTheSettingsFileNameTheSettingsFound) {
  DebugLog log(services, settings);
  // Constructing the log already triggers the lookup. Asking for either name afterwards must not
  // cause another, so the count is checked again below.
  EXPECT_EQ(shell.lookups, 1);  // one folder lookup for the switch and the name
  EXPECT_EQ(log.DebugLogFileName(), PathNoExt(settings.AppIniFileName()) + u".log");
  EXPECT_EQ(shell.lookups, 1);
}

TEST_F(DebugLogTest, EachRunAddsTwoLinesAfterTheTitleLineOfTheFirst) {
  WriteFileBytes(beside_ini, "[DEBUG]\r\nlog=1\r\n");
  EXPECT_TRUE(Run());
  // The title is the program's name up to the dot with all but the first letter lowered, so
  // SETUP.exe gives Setup.
  EXPECT_EQ(ReadFileBytes(beside_log), "Setup  logfile\r\n" + StartLines());
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFileBytes(beside_log), "Setup  logfile\r\n" + StartLines() + StartLines());
  EXPECT_FALSE(Exists(local));  // the settings file beside the executable needs no folder
}

TEST_F(DebugLogTest, TheLogLiesBesideASettingsFileInTheVantorFolder) {
  RealFileSystem().ForceDirectories(vantor);
  // The switch is read as a number, so the hexadecimal $1 turns the log on as well.
  WriteFileBytes(JoinPath(vantor, u"SETUP.ini"), "[DEBUG]\r\nlog=$1\r\n");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFileBytes(JoinPath(vantor, u"SETUP.log")), "Setup  logfile\r\n" + StartLines());
  EXPECT_FALSE(Exists(beside_log));
}

TEST_F(DebugLogTest, SwitchedOffNothingIsWritten) {
  // The four texts are a zero, a word that is no number, a missing key, and the right key in the
  // wrong section.
  for (const char* settings_text :
       {"[DEBUG]\r\nlog=0\r\n", "[DEBUG]\r\nlog=no\r\n", "[DEBUG]\r\n", "[Other]\r\nlog=1\r\n"}) {
    WriteFileBytes(beside_ini, settings_text);
    EXPECT_FALSE(Run()) << settings_text;
    EXPECT_FALSE(Exists(beside_log)) << settings_text;
  }
}

TEST_F(DebugLogTest, LaterLinesGoToTheEndAndALostFileIsNotMadeAgain) {
  WriteFileBytes(beside_ini, "[DEBUG]\r\nlog=1\r\n");
  DebugLog log(services, settings);
  // The start lines were written when the log was constructed, so only the next line gets the new
  // moment. That moment is exact midnight, which is why the line shows a date without a time.
  clock.now = {2024, 12, 31, 0, 0, 0, 0};
  log.WriteDebugLog(U16("kopiowanie zakończone"));
  EXPECT_EQ(ReadFileBytes(beside_log), "Setup  logfile\r\n" + StartLines() + "D2024-12-31 " +
                                           EncodeText(U16("kopiowanie zakończone")) + "\r\n");

  ASSERT_TRUE(RealFileSystem().DeleteFile(beside_log));
  // Only construction creates the file. A later line finds none and is dropped without an error.
  log.WriteDebugLog(u"lost");
  EXPECT_FALSE(Exists(beside_log));
}

TEST_F(DebugLogTest, ACtrlZInTheLogIsAnOrdinaryByte) {
  WriteFileBytes(beside_ini, "[DEBUG]\r\nlog=1\r\n");
  // Byte 1A once marked the end of a text file. Here the bytes after it must survive and the new
  // lines must land behind them. The file already exists, so no second title is written.
  const std::string old = std::string("Setup  logfile\r\nold \x1A line\r\n");
  WriteFileBytes(beside_log, old);
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFileBytes(beside_log), old + StartLines());
}

// A log in a folder other users may write could be a link one of them
// planted: the run does without it rather than write through the link.
TEST_F(DebugLogTest, ALogInAFolderOthersMayChangeIsNotWritten) {
  RealFileSystem().ForceDirectories(vantor);
  WriteFileBytes(JoinPath(vantor, u"SETUP.ini"), "[DEBUG]\r\nlog=1\r\n");
  std::filesystem::permissions(std::filesystem::path(vantor), std::filesystem::perms::all);
  // Where the folder still counts as private after its permissions were opened, the case cannot be
  // set up and the test is skipped.
  if (RealFileSystem().CheckPrivateFolder(vantor)) {
    GTEST_SKIP() << "the system keeps the folder private whatever its permission bits";
  }
  // The link points to a file that does not exist, so creating the log through it would make that
  // file. Its absence at the end shows that nothing was written there.
  const std::u16string victim = dir / u"victim";
  std::error_code error;
  std::filesystem::create_symlink(std::filesystem::path(victim),
                                  std::filesystem::path(JoinPath(vantor, u"SETUP.log")), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(Run());
  EXPECT_FALSE(Exists(victim));
}

TEST_F(DebugLogTest, ALogFileThatCannotBeCreatedTurnsTheLogOffForTheRun) {
  WriteFileBytes(beside_ini, "[DEBUG]\r\nlog=1\r\n");
  ASSERT_TRUE(RealFileSystem().ForceDirectories(beside_log));  // a folder in its place
  // The optional lets the log be constructed inside EXPECT_NO_THROW and still be there for the
  // checks after it.
  std::optional<DebugLog> log;
  EXPECT_NO_THROW(log.emplace(services, settings));
  EXPECT_FALSE(log->DebugLogEnabled());
  // The name stays known even though the log is off.
  EXPECT_EQ(log->DebugLogFileName(), beside_log);
}

TEST_F(DebugLogTest, TheRegistryErrorOfTheSettingsLookupTurnsTheLogOff) {
  // With no folder from the shell, the lookup turns to the registry, where the value set below is
  // not text and raises an error. The log catches it and stays off, and the settings are left
  // without a file.
  shell.folders.clear();
  registry.SetNonText(RegistryRoot::kCurrentUser,
                      u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      u"Local AppData");
  std::optional<DebugLog> log;
  EXPECT_NO_THROW(log.emplace(services, settings));
  EXPECT_FALSE(log->DebugLogEnabled());
  EXPECT_EQ(settings.AppIni(), nullptr);
}

TEST(ApplicationTitle, IsTheNameUpToItsFirstDotWithTheRestInLowerCase) {
  // The folder's own name contains a dot, which shows that the title is cut at the first dot of
  // the file name and not of the whole path.
  const std::u16string dir = std::u16string(u"dir.V2") + PathDelimiters()[0];
  // The first letter is kept as it is, not raised: "setup" stays "setup". A name that begins with
  // its dot gives an empty title.
  const std::pair<const char*, const char*> cases[] = {
      {"Setup.exe", "Setup"}, {"SETUP.EXE", "Setup"}, {"my.Tool.exe", "my"},
      {"setup", "setup"},     {"ŻÓŁW.EXE", "Żółw"},   {".hidden", ""},
  };
  for (const auto& [name, title] : cases) {
    EXPECT_EQ(Utf16ToUtf8(ApplicationTitle(dir + U16(name))), title) << name;
    EXPECT_EQ(Utf16ToUtf8(ApplicationTitle(U16(name))), title) << name;
  }
}

TEST(DateTimeText, LeavesTheTimeOutOnlyAtExactMidnight) {
  test::FakeClock clock;
  EXPECT_EQ(DateTimeText(clock, {2024, 3, 9, 0, 0, 0, 0}), u"D2024-3-9");
  // A single millisecond past midnight is enough to bring the time back, although the text then
  // reads 0:0:0.
  EXPECT_EQ(DateTimeText(clock, {2024, 3, 9, 0, 0, 0, 1}), u"D2024-3-9 T0:0:0");
  EXPECT_EQ(DateTimeText(clock, {2024, 3, 9, 0, 0, 1, 0}), u"D2024-3-9 T0:0:1");
  EXPECT_EQ(DateTimeText(clock, {2024, 3, 9, 12, 0, 0, 0}), u"D2024-3-9 T12:0:0");
}

}  // namespace
}  // namespace fp
