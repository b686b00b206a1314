// Tests of the settings file's name and its state folder.

#include "settings/app_ini_file.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "settings/shfolders.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"
#include "tests/support/real_files_services.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::JoinPath;
using test::WriteFileBytes;

// An executable "Setup.exe" in App, a local application-data folder Local
// that the fake shell reports, real files and profiles in a temporary folder.
class AppIniFileTest : public ::testing::Test {
 protected:
  // Only App is made here. Local stays missing, so a test can take its later existence as proof
  // that something went and created it.
  AppIniFileTest() {
    RealFileSystem().ForceDirectories(app);
    shell.folders[csidl::kLocalAppData] = local;
  }

  // The order of the members matters, because each is built from those above it: the paths need
  // dir, services needs the two fakes, and settings needs services. Destruction runs backwards, so
  // settings goes first and the temporary folder after it.
  test::TempDir dir;
  const std::u16string app = dir / u"App";
  const std::u16string local = dir / u"Local";
  const std::u16string vantor = JoinPath(local, u"Vantor");
  const std::u16string beside = JoinPath(app, u"Setup.ini");
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  // The fakes are passed by address, so a test can still change shell.folders or the registry
  // after settings is built and have the next lookup see it.
  const Services services = test::RealFilesWith(&shell, &registry);
  AppIniFile settings{services, JoinPath(app, u"Setup.exe")};
};

TEST_F(AppIniFileTest, StartUpTakesTheExecutableNameAndTouchesNothing) {
  EXPECT_EQ(settings.AppExeName(), JoinPath(app, u"Setup.exe"));
  // A null AppIni() means that no settings object is held open.
  EXPECT_EQ(settings.AppIni(), nullptr);
  EXPECT_FALSE(Exists(local));  // the folder is looked for only when needed
}

TEST_F(AppIniFileTest, AFileBesideTheExecutableWinsAndNoFolderIsCreated) {
  // An empty file is enough, since its existence alone decides the name.
  WriteFileBytes(beside, "");
  EXPECT_EQ(settings.AppIniFileName(), beside);
  EXPECT_FALSE(Exists(local));
}

TEST_F(AppIniFileTest, OtherwiseTheVantorFolderIsCreatedAndUsed) {
  EXPECT_EQ(settings.AppIniFileName(), JoinPath(vantor, u"Setup.ini"));
  EXPECT_TRUE(RealFileSystem().DirExists(vantor));
  // A second object stands for a later run: it has worked out no name yet and now meets a Vantor
  // folder that already exists.
  AppIniFile next_run(services, JoinPath(app, u"Setup.exe"));
  EXPECT_EQ(next_run.AppIniFileName(), JoinPath(vantor, u"Setup.ini"));  // already there
  EXPECT_FALSE(Exists(JoinPath(vantor, u"Setup.ini")));  // nothing is written into it
}

TEST_F(AppIniFileTest, TheNameIsWorkedOutOncePerRun) {
  EXPECT_EQ(settings.AppIniFileName(), JoinPath(vantor, u"Setup.ini"));
  // The fake counts how often the shell was asked. The count must still be 1 at the end, which
  // shows that the first name was kept and not worked out again.
  EXPECT_EQ(shell.lookups, 1);
  WriteFileBytes(beside, "");  // appears too late for this run
  EXPECT_FALSE(settings.ReadAppIniBool(u"DEBUG", u"log", false));
  EXPECT_EQ(settings.AppIniFileName(), JoinPath(vantor, u"Setup.ini"));
  EXPECT_EQ(shell.lookups, 1);
}

TEST_F(AppIniFileTest, WithoutAUsableFolderTheNameBesideTheExecutableIsUsed) {
  // With a plain file at Local, no Vantor folder can be created below it, so the name falls back
  // to the one beside the executable, although no file exists there.
  WriteFileBytes(local, "a file where the folder should be");
  EXPECT_EQ(settings.AppIniFileName(), beside);
  shell.folders.clear();
  // A new object is needed because settings has already fixed its name. This one gets no folder
  // from the shell and none from the empty registry.
  AppIniFile without_folder(services, JoinPath(app, u"Setup.exe"));
  EXPECT_EQ(without_folder.AppIniFileName(), beside);
}

TEST_F(AppIniFileTest, AnExecutableInARootKeepsTheRootsSeparator) {
  shell.folders.clear();
  const std::u16string separator(1, PathDelimiters()[0]);
#ifdef _WIN32
  const std::u16string drive = u"C:";
#else
  const std::u16string drive;
#endif
  AppIniFile root(services, drive + separator + u"fileplacer-test-setup.exe");
  // Two separators are expected: the root keeps its own and joining the file name adds another. On
  // Windows, C: is thus followed by two backslashes and then the file name; elsewhere the name
  // starts with two slashes.
  EXPECT_EQ(root.AppIniFileName(), drive + separator + separator + u"fileplacer-test-setup.ini");
}

TEST_F(AppIniFileTest, TheRegistryErrorOfTheFolderLookupIsRaised) {
  shell.folders.clear();
  // The shell has no answer, so the lookup falls back to this registry value, and its wrong type
  // raises the error.
  registry.SetNonText(RegistryRoot::kCurrentUser,
                      u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      u"Local AppData");
  EXPECT_THROW(settings.AppIniFileName(), ERegistryException);
  // The second call raises again, so a failed lookup is not remembered as a name. The one-off read
  // passes the error on and does not turn it into the default.
  EXPECT_THROW(settings.ReadAppIniBool(u"DEBUG", u"log", false), ERegistryException);
  EXPECT_EQ(settings.AppIni(), nullptr);
  WriteFileBytes(beside, "");  // a file beside the executable needs no lookup
  // The same object now succeeds, because the earlier failures left no name behind.
  EXPECT_EQ(settings.AppIniFileName(), beside);
}

TEST_F(AppIniFileTest, OneOffReadsLeaveNothingOpenAndOpenedObjectsStayOpen) {
  WriteFileBytes(beside, "[DEBUG]\r\nlog=1\r\n[Other]\r\nk=1\r\n");
  EXPECT_TRUE(settings.ReadAppIniBool(u"DEBUG", u"log", false));
  EXPECT_TRUE(settings.ReadAppIniBool(u"", u"k", false));  // the empty section is "Other"
  // The key k stands only in [Other], so a read from [DEBUG] must give the default and not find it
  // in the neighbouring section.
  EXPECT_FALSE(settings.ReadAppIniBool(u"DEBUG", u"k", false));
  EXPECT_EQ(settings.AppIni(), nullptr);

  // The result is true only for the call that really opens the object. The second call finds it
  // open and gives false.
  EXPECT_TRUE(settings.OpenAppIni());
  EXPECT_FALSE(settings.OpenAppIni());
  ASSERT_NE(settings.AppIni(), nullptr);
  EXPECT_EQ(settings.AppIni()->FileName(), beside);
  // A read that finds the object already open must use it without closing it, unlike the one-off
  // reads above.
  EXPECT_TRUE(settings.ReadAppIniBool(u"DEBUG", u"log", false));
  EXPECT_NE(settings.AppIni(), nullptr);
  settings.CloseAppIni();
  EXPECT_EQ(settings.AppIni(), nullptr);
  settings.CloseAppIni();  // nothing to close
}

TEST_F(AppIniFileTest, TheLogSwitchReadsAsAnInteger) {
  // Whatever parses to a non-zero integer is on: $A is 10, 0x10 is 16, and $FFFFFFFF fills exactly
  // 32 bits. Blanks and one pair of quotes around the number do no harm. Words, a bare 0x and
  // 99999999999, which is past 32 bits, are not integers and give the default, here false.
  const std::pair<const char*, bool> values[] = {
      {"1", true},     {"-1", true},        {"0x10", true},         {"$A", true},    {" 1 ", true},
      {"\"1\"", true}, {"$FFFFFFFF", true}, {"0", false},           {"true", false}, {"yes", false},
      {"", false},     {"0x", false},       {"99999999999", false},
  };
  for (const auto& [value, on] : values) {
    // The section and key are written in the other case than the one asked for, so each row also
    // checks that names match in any case. The same settings object sees each rewritten file, so
    // only the name is kept between reads, not the values.
    WriteFileBytes(beside, std::string("[debug]\r\nLOG=") + value + "\r\n");
    EXPECT_EQ(settings.ReadAppIniBool(u"DEBUG", u"log", false), on) << value;
  }
  WriteFileBytes(beside, "[DEBUG]\r\n");
  EXPECT_TRUE(settings.ReadAppIniBool(u"DEBUG", u"log", true));  // missing: the default
}

}  // namespace
}  // namespace fp
