// Tests of the shell folder service.

#include "platform/shell_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/strings.h"
#include "base/unicode.h"

namespace fp {
namespace {

#ifdef _WIN32

TEST(RealShellFolders, AnswersFromTheShell) {
  ShellFolders& shell = RealShellFolders();
  // The real folders differ from machine to machine, so only their form is checked: not empty, and
  // with a drive colon.
  const std::u16string local = shell.SpecialFolderPath(csidl::kLocalAppData);
  EXPECT_FALSE(local.empty());
  EXPECT_NE(local.find(u':'), std::u16string::npos) << Utf16ToUtf8(local);
  EXPECT_EQ(shell.SpecialFolderPath(0x7FFF), u"");  // no such folder
  const std::u16string windows = shell.WindowsDirectory();
  EXPECT_FALSE(windows.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test:
  // C:\Windows\System32 passes for C:\Windows.
  EXPECT_EQ(shell.SystemDirectory().rfind(windows, 0), 0u) << Utf16ToUtf8(shell.SystemDirectory());
}

#else

// Sets or unsets an environment variable for one test, and restores it.
class ScopedEnv {
 public:
  // The old value is copied before Set runs, since changing the environment may invalidate the
  // pointer getenv returned. Only the pointer to the name is kept, so the name must outlive this
  // object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  // Null removes the variable, while "" sets it to an empty value; the table below tests both.
  void Set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  // Empty when the variable was not set at all, which the destructor must tell apart from a
  // variable set to "".
  std::optional<std::string> old_;
};

TEST(RealShellFolders, StandsInWithTheDesktopBaseDirectories) {
  // A null pointer in the first three fields means that the variable is unset for that row.
  struct Case {
    const char* home;
    const char* data_home;
    const char* config_home;
    int csidl;
    const char* expected;
  };
  // An absolute XDG value wins, even with no HOME. An unset, empty or relative one falls back to a
  // folder under HOME, and without a usable HOME the answer is empty. A trailing slash on HOME is
  // not doubled.
  const Case cases[] = {
      {"/home/u", nullptr, nullptr, csidl::kLocalAppData, "/home/u/.local/share"},
      {"/home/u", "/data", nullptr, csidl::kLocalAppData, "/data"},
      {"/home/u", "relative", nullptr, csidl::kLocalAppData,
       "/home/u/.local/share"},  // must be absolute
      {"/home/u", "", nullptr, csidl::kLocalAppData, "/home/u/.local/share"},
      {"/home/u/", nullptr, nullptr, csidl::kLocalAppData, "/home/u/.local/share"},
      {nullptr, nullptr, nullptr, csidl::kLocalAppData, ""},
      {nullptr, "/data", nullptr, csidl::kLocalAppData, "/data"},
      {"/home/u", nullptr, nullptr, csidl::kAppData, "/home/u/.config"},
      {"/home/u", "/data", "/conf", csidl::kAppData, "/conf"},
      {"/home/u", nullptr, "conf", csidl::kAppData, "/home/u/.config"},
      {"/home/u", nullptr, nullptr, csidl::kMyDocuments, "/home/u"},
      {"relative", nullptr, nullptr, csidl::kMyDocuments, ""},
      {"/home/u", nullptr, nullptr, csidl::kCommonAppData, "/usr/share"},
      {"/home/u", nullptr, nullptr, csidl::kWindows, ""},
      {"/home/u", nullptr, nullptr, csidl::kSystem, ""},
      {"/home/u", nullptr, nullptr, csidl::kProgramFiles, ""},
      {"/home/u", nullptr, nullptr, csidl::kProgramFilesCommon, ""},
  };
  for (const auto& c : cases) {
    // Built anew for each row and restored at the end of it, so no row sees another's settings.
    // The rows can pass only if the service reads the environment at each call.
    ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data_home),
        config("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(Utf16ToUtf8(RealShellFolders().SpecialFolderPath(c.csidl)), c.expected)
        << c.csidl << " HOME=" << (c.home ? c.home : "(unset)")
        << " XDG_DATA_HOME=" << (c.data_home ? c.data_home : "(unset)");
  }
  EXPECT_EQ(RealShellFolders().WindowsDirectory(), u"");
  EXPECT_EQ(RealShellFolders().SystemDirectory(), u"");
}

#endif

}  // namespace
}  // namespace fp
