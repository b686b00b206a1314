// Tests of finding the shell folders (shfolders).

#include "settings/shfolders.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"

namespace fp {
namespace {

using test::FakeRegistry;
using test::FakeShellFolders;

// This path is used under both roots: the user's three folders are read below kUser, and Common
// AppData below kMachine.
constexpr char16_t kUserShellFolders[] =
    u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kCurrentVersion[] = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr auto kUser = RegistryRoot::kCurrentUser;
constexpr auto kMachine = RegistryRoot::kLocalMachine;

// Whether Dir ends in the system's separator.
enum class Ending { kBare, kSeparator };

// "C:" and the parts, each followed by the system's separator.
std::u16string Dir(std::u16string_view name, Ending ending = Ending::kBare) {
  std::u16string path = u"C:";
  path += PathDelimiters()[0];
  path += name;
  if (ending == Ending::kSeparator) path += PathDelimiters()[0];
  return path;
}

class GetSpecialFolderTest : public ::testing::Test {
 protected:
  // Every place the fallback may look at holds its own answer, with a
  // trailing separator that the lookup must remove.
  void FillRegistry() {
    registry.SetString(kUser, kUserShellFolders, u"Personal", Dir(u"Personal", Ending::kSeparator));
    registry.SetString(kUser, kUserShellFolders, u"AppData", Dir(u"AppData", Ending::kSeparator));
    registry.SetString(kUser, kUserShellFolders, u"Local AppData",
                       Dir(u"Local AppData", Ending::kSeparator));
    // These values carry no trailing separator, unlike the user's above, so the lookup must also
    // leave a bare path unchanged.
    registry.SetString(kMachine, kCurrentVersion, u"ProgramFilesDir", Dir(u"ProgramFilesDir"));
    registry.SetString(kMachine, kCurrentVersion, u"CommonFilesDir", Dir(u"CommonFilesDir"));
    registry.SetString(kMachine, kUserShellFolders, u"Common AppData", Dir(u"Common AppData"));
    // These two directories come from the shell object and not from a registry value, though the
    // lookup still reaches them only when the user's key opens.
    shell.windows_directory = Dir(u"Windows");
    shell.system_directory = Dir(u"System");
  }

  std::u16string Get(int csidl) { return GetSpecialFolder(shell, registry, csidl); }

  FakeShellFolders shell;
  FakeRegistry registry;
};

TEST_F(GetSpecialFolderTest, FallsBackToItsOwnPlaceForEveryIdentifier) {
  const std::pair<int, const char16_t*> rows[] = {
      {csidl::kMyDocuments, u"Personal"},
      {csidl::kAppData, u"AppData"},
      {csidl::kLocalAppData, u"Local AppData"},
      {csidl::kWindows, u"Windows"},
      {csidl::kSystem, u"System"},
      {csidl::kProgramFiles, u"ProgramFilesDir"},
      {csidl::kProgramFilesCommon, u"CommonFilesDir"},
      {csidl::kCommonAppData, u"Common AppData"},
  };
  // shell.folders stays empty, so the shell knows no identifier and every row has to take the
  // fallback. Each place holds a different path, so a mixed-up row is noticed.
  FillRegistry();
  for (const auto& [csidl, expected] : rows) {
    EXPECT_EQ(Utf16ToUtf8(Get(csidl)), Utf16ToUtf8(Dir(expected))) << csidl;
  }
  EXPECT_EQ(Get(0x05), u"");  // outside the table: only the shell knows it
  // OpenKeys() counts the keys open right now, so 0 means that each lookup closed what it opened.
  // OpenedKeys() in the next test counts every opening so far.
  EXPECT_EQ(registry.OpenKeys(), 0);
}

TEST_F(GetSpecialFolderTest, TheShellAnswerWinsAndLosesOneTrailingSeparator) {
  FillRegistry();
  shell.folders[csidl::kLocalAppData] = Dir(u"Users\\u\\AppData\\Local");
  shell.folders[csidl::kAppData] = Dir(u"Roaming", Ending::kSeparator);
  shell.folders[csidl::kMyDocuments] = std::u16string(u"D:") + PathDelimiters()[0];
  // This path ends in two separators, one from Dir and one added here, so that removing one can be
  // told from removing all of them.
  shell.folders[0x05] = Dir(u"Documents", Ending::kSeparator) + PathDelimiters()[0];
  EXPECT_EQ(Get(csidl::kLocalAppData), Dir(u"Users\\u\\AppData\\Local"));
  EXPECT_EQ(Get(csidl::kAppData), Dir(u"Roaming"));
  EXPECT_EQ(Get(csidl::kMyDocuments), u"D:");                   // a drive root
  EXPECT_EQ(Get(0x05), Dir(u"Documents", Ending::kSeparator));  // only one separator goes
  EXPECT_EQ(registry.OpenedKeys(), 0);                          // the registry is not asked
}

TEST_F(GetSpecialFolderTest, KeysThatDoNotOpenAreSkipped) {
  // Without the user's shell-folders key not even the Windows and system
  // directories are asked for.
  shell.windows_directory = Dir(u"Windows");
  shell.system_directory = Dir(u"System");
  // Only this machine key exists. Common AppData must be found through it even though the user's
  // key is missing, while ProgramFilesDir lives under another machine key and stays empty.
  registry.SetString(kMachine, kUserShellFolders, u"Common AppData", Dir(u"Common AppData"));
  EXPECT_EQ(Get(csidl::kWindows), u"");
  EXPECT_EQ(Get(csidl::kSystem), u"");
  EXPECT_EQ(Get(csidl::kProgramFiles), u"");
  EXPECT_EQ(Get(csidl::kCommonAppData), Dir(u"Common AppData"));
  // The key is added without values. That it opens is enough for the Windows directory, which does
  // not depend on what the key holds.
  registry.AddKey(kUser, kUserShellFolders);
  EXPECT_EQ(Get(csidl::kWindows), Dir(u"Windows"));
  EXPECT_EQ(Get(csidl::kLocalAppData), u"");  // the key opens but has no such value
}

TEST_F(GetSpecialFolderTest, NothingAnywhereGivesEmptyText) {
  for (int csidl :
       {csidl::kMyDocuments, csidl::kAppData, csidl::kLocalAppData, csidl::kWindows, csidl::kSystem,
        csidl::kProgramFiles, csidl::kProgramFilesCommon, csidl::kCommonAppData, 0x05}) {
    EXPECT_EQ(Get(csidl), u"") << csidl;
  }
  // A value that exists but is empty gives the same result as a missing one, and there is no last
  // character to look at for a separator.
  registry.SetString(kUser, kUserShellFolders, u"Local AppData", u"");
  EXPECT_EQ(Get(csidl::kLocalAppData), u"");
}

TEST_F(GetSpecialFolderTest, ANonTextValueRaisesAfterEveryKeyIsClosed) {
  registry.SetNonText(kUser, kUserShellFolders, u"Local AppData");
  registry.SetNonText(kMachine, kUserShellFolders, u"Common AppData");
  // The error is caught by hand because its message is checked too: it must name the value that
  // has the wrong type.
  try {
    Get(csidl::kLocalAppData);
    FAIL() << "no error raised";
  } catch (const ERegistryException& error) {
    EXPECT_EQ(error.Message(), u"Invalid data type for 'Local AppData'");
  }
  // The error leaves the lookup while a key is open, so this holds only if the key is released as
  // the exception passes.
  EXPECT_EQ(registry.OpenKeys(), 0);
  // The machine key takes its own path through the lookup, so the same error and the same clean-up
  // are checked there.
  EXPECT_THROW(Get(csidl::kCommonAppData), ERegistryException);
  EXPECT_EQ(registry.OpenKeys(), 0);
  // Values of other identifiers are not read.
  EXPECT_EQ(Get(csidl::kAppData), u"");
  // The bad value is still in the registry, but once the shell answers, the registry is not read
  // and nothing is raised.
  shell.folders[csidl::kLocalAppData] = Dir(u"Local");
  EXPECT_EQ(Get(csidl::kLocalAppData), Dir(u"Local"));
}

}  // namespace
}  // namespace fp
