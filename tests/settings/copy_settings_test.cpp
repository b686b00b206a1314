// The [COPY] settings read from the settings file by the integer rule of
// [DEBUG] log, with their defaults for anything else.
#include "settings/copy_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "settings/app_ini_file.h"
#include "settings/shfolders.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"
#include "tests/support/real_files_services.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::JoinPath;
using test::WriteFileBytes;

// The settings file is put beside the program's name, so the tests that write one need no answer
// from the shell or the registry.
class CopySettingsTest : public ::testing::Test {
 protected:
  // Each call overwrites Setup.ini and builds a new AppIniFile, so nothing carries over from one
  // table row to the next. The executable itself need not exist; only its path is used to find the
  // file.
  CopySettings Read(const std::string& ini) {
    WriteFileBytes(JoinPath(dir.Path(), u"Setup.ini"), ini);
    AppIniFile settings(services, JoinPath(dir.Path(), u"Setup.exe"));
    return ReadCopySettings(settings);
  }

  test::TempDir dir;
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  // This takes the addresses of shell and registry, so both must be declared above it.
  const Services services = test::RealFilesWith(&shell, &registry);
};

TEST_F(CopySettingsTest, ValuesFollowTheIntegerRuleAndFallBackToTheDefaults) {
  struct Case {
    const char* ini;
    int32_t wait_seconds;
    bool replace_in_use;
    // The default lets the rows that are not about this switch leave it out; they then expect it
    // to be off.
    bool all_or_nothing = false;
  };
  // A missing file entry, an empty value and a value that is no integer all give the defaults: 10
  // seconds and both switches off. Hexadecimal is accepted in two spellings: $1E is 16 + 14 = 30
  // and 0x10 is 16. A switch is on for any non-zero integer, so $A and -1 turn it on. Zero is a
  // valid wait and must not be taken for a missing one.
  const Case cases[] = {
      {"", 10, false},
      {"[COPY]\r\n", 10, false},
      {"[COPY]\r\nWaitSeconds=3\r\nReplaceInUse=1\r\n", 3, true},
      {"[copy]\r\nwaitseconds = 0\r\nreplaceinuse=0\r\n", 0, false},  // names in any case
      {"[COPY]\r\nWaitSeconds=$1E\r\nReplaceInUse=-1\r\n", 30, true},
      {"[COPY]\r\nWaitSeconds=0x10\r\nReplaceInUse=$A\r\n", 16, true},
      {"[COPY]\r\nWaitSeconds=-5\r\n", 10, false},  // no negative wait
      {"[COPY]\r\nWaitSeconds=ten\r\nReplaceInUse=yes\r\n", 10, false},
      {"[COPY]\r\nWaitSeconds=\r\nReplaceInUse=true\r\n", 10, false},
      {"[COPY]\r\nWaitSeconds=99999999999\r\n", 10, false},  // past 32 bits
      {"[COPY]\r\nWaitSeconds=2.5\r\n", 10, false},
      {"[DEBUG]\r\nWaitSeconds=1\r\nReplaceInUse=1\r\n", 10, false},  // other section
      {"[COPY]\r\nAllOrNothing=1\r\n", 10, false, true},
      {"[COPY]\r\nallornothing=$10\r\n", 10, false, true},
      {"[COPY]\r\nAllOrNothing=0\r\n", 10, false, false},
      {"[COPY]\r\nAllOrNothing=yes\r\n", 10, false, false},
      {"[DEBUG]\r\nAllOrNothing=1\r\n", 10, false, false},
  };
  for (const Case& c : cases) {
    const CopySettings read = Read(c.ini);
    // The text of the row is added to each message, because a failure inside the loop would
    // otherwise not tell which row it came from.
    EXPECT_EQ(read.wait_seconds, c.wait_seconds) << c.ini;
    EXPECT_EQ(read.replace_in_use, c.replace_in_use) << c.ini;
    EXPECT_EQ(read.all_or_nothing, c.all_or_nothing) << c.ini;
  }
}

TEST_F(CopySettingsTest, ExitCodesAndReportAreSwitchesOfTheirOwn) {
  struct Case {
    const char* ini;
    bool exit_codes;
    bool report;
  };
  // The second and third rows turn on one switch each, so reading one key into the other's field
  // would fail here. Words such as yes and true are not integers and leave the switch off.
  const Case cases[] = {
      {"", false, false},
      {"[COPY]\r\nExitCodes=1\r\n", true, false},
      {"[COPY]\r\nReport=1\r\n", false, true},
      {"[copy]\r\nexitcodes=$A\r\nreport=-1\r\n", true, true},
      {"[COPY]\r\nExitCodes=yes\r\nReport=true\r\n", false, false},
      {"[COPY]\r\nExitCodes=0\r\nReport=\r\n", false, false},
      {"[DEBUG]\r\nExitCodes=1\r\nReport=1\r\n", false, false},  // other section
  };
  for (const Case& c : cases) {
    const CopySettings read = Read(c.ini);
    EXPECT_EQ(read.exit_codes, c.exit_codes) << c.ini;
    EXPECT_EQ(read.report, c.report) << c.ini;
    // Neither switch may turn on all-or-nothing as a side effect.
    EXPECT_FALSE(read.all_or_nothing) << c.ini;
  }
}

TEST_F(CopySettingsTest, ASettingsObjectOpenedBeforehandStaysOpen) {
  WriteFileBytes(JoinPath(dir.Path(), u"Setup.ini"), "[COPY]\r\nWaitSeconds=7\r\n");
  AppIniFile settings(services, JoinPath(dir.Path(), u"Setup.exe"));
  // Opening first means that ReadCopySettings must work with an object it did not open, and must
  // leave it open for its owner.
  ASSERT_TRUE(settings.OpenAppIni());
  EXPECT_EQ(ReadCopySettings(settings).wait_seconds, 7);
  EXPECT_NE(settings.AppIni(), nullptr);
  // This object was never opened, so the same read has to end with nothing open. Both paths must
  // give the same 7 seconds.
  AppIniFile once(services, JoinPath(dir.Path(), u"Setup.exe"));
  EXPECT_EQ(ReadCopySettings(once).wait_seconds, 7);
  EXPECT_EQ(once.AppIni(), nullptr);
}

TEST_F(CopySettingsTest, ASettingsFileThatCannotBeLocatedGivesTheDefaults) {
  // No settings file beside the program, and the folder lookup meets a
  // registry value of the wrong type.
  registry.SetNonText(RegistryRoot::kCurrentUser,
                      u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      u"Local AppData");
  AppIniFile settings(services, JoinPath(dir.Path(), u"Setup.exe"));
  // AppIniFile raises ERegistryException for such a value, but ReadCopySettings must not let it
  // through: the caller gets the defaults, as if there were no settings file.
  const CopySettings read = ReadCopySettings(settings);
  EXPECT_EQ(read.wait_seconds, 10);
  EXPECT_FALSE(read.replace_in_use);
}

}  // namespace
}  // namespace fp
