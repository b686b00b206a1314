// One run of the program on fake services: the start-up steps, the copy
// mode and the shutdown, seen from the files and the services they used.
#include "app/program.h"

#include <gtest/gtest.h>

#include "common/text_profile_files.h"
#include "lang/lang.h"
#include "platform/file_system.h"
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
  }

  test::MemoryFileSystem files;
  TextProfileFiles profiles{files};
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  test::FakeClock clock;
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
                EncodeText(exe) + "\r\n");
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

}  // namespace
}  // namespace fp
