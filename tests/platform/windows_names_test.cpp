// Tests of the rules of Windows file names.

#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace fp {
namespace {

struct NameCase {
  const char16_t* full;
  const char16_t* extended;  // what ExtendedLengthName gives
  bool device;
};

// The rules are the system's and hold on any build, so the table runs on
// both.
TEST(WindowsNames, FullNamesTakeTheExtendedLengthFormAndDevicesStayAsTheyAre) {
  const NameCase cases[] = {
      // Drive names gain the prefix; "/" is no longer translated in that form.
      {u"C:\\dir\\file.txt", u"\\\\?\\C:\\dir\\file.txt", false},
      {u"c:/dir/file", u"\\\\?\\c:\\dir\\file", false},
      {u"C:\\", u"\\\\?\\C:\\", false},
      {u"D:\\a b\\\u00FCml\u00E4ut \u6587\u4EF6", u"\\\\?\\D:\\a b\\\u00FCml\u00E4ut \u6587\u4EF6",
       false},
      {u"C:\\dir\\file:stream", u"\\\\?\\C:\\dir\\file:stream", false},
      // Shares take the UNC form.
      {u"\\\\server\\share\\dir\\f", u"\\\\?\\UNC\\server\\share\\dir\\f", false},
      {u"//server/share/f", u"\\\\?\\UNC\\server\\share\\f", false},
      // Already extended: unchanged, and a reserved last part is a file there.
      {u"\\\\?\\C:\\dir\\f", u"\\\\?\\C:\\dir\\f", false},
      {u"\\\\?\\UNC\\server\\share\\f", u"\\\\?\\UNC\\server\\share\\f", false},
      {u"\\\\?\\C:\\dir\\NUL", u"\\\\?\\C:\\dir\\NUL", false},
      {u"\\\\?\\Volume{0a1b}\\dir\\f", u"\\\\?\\Volume{0a1b}\\dir\\f", false},
      // Device namespaces and bare objects.
      {u"\\\\.\\NUL", u"\\\\.\\NUL", true},
      {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive0", true},
      {u"\\\\.\\C:\\dir\\f", u"\\\\.\\C:\\dir\\f", true},
      {u"//./pipe/x", u"//./pipe/x", true},
      {u"\\??\\C:\\f", u"\\??\\C:\\f", true},
      {u"\\\\?\\C:", u"\\\\?\\C:", true},
      {u"\\\\?\\COM1", u"\\\\?\\COM1", true},
      {u"\\\\?\\GLOBALROOT\\Device\\Null", u"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {u"\\\\?\\globalroot\\Device\\HarddiskVolume1\\f",
       u"\\\\?\\globalroot\\Device\\HarddiskVolume1\\f", true},
      // Reserved DOS device names in any folder, any case, with extensions.
      {u"C:\\dir\\NUL", u"C:\\dir\\NUL", true},
      {u"C:\\dir\\nul.txt", u"C:\\dir\\nul.txt", true},
      {u"C:\\dir\\Con.tar.gz", u"C:\\dir\\Con.tar.gz", true},
      {u"C:\\dir\\aux", u"C:\\dir\\aux", true},
      {u"C:\\dir\\PRN.log", u"C:\\dir\\PRN.log", true},
      {u"C:\\dir\\com1", u"C:\\dir\\com1", true},
      {u"C:\\dir\\COM9.dat", u"C:\\dir\\COM9.dat", true},
      {u"C:\\dir\\lpt1", u"C:\\dir\\lpt1", true},
      {u"C:\\dir\\LPT\u00B2", u"C:\\dir\\LPT\u00B2", true},
      {u"C:\\dir\\NUL  .txt", u"C:\\dir\\NUL  .txt", true},
      {u"C:\\dir\\nul:stream", u"C:\\dir\\nul:stream", true},
      {u"C:\\dir\\CONOUT$", u"C:\\dir\\CONOUT$", true},
      {u"\\\\server\\share\\con", u"\\\\server\\share\\con", true},
      {u"NUL", u"NUL", true},
      {u"C:nul", u"C:nul", true},
      // Near misses are files.
      {u"C:\\dir\\COM10", u"\\\\?\\C:\\dir\\COM10", false},
      {u"C:\\dir\\nullable", u"\\\\?\\C:\\dir\\nullable", false},
      {u"C:\\dir\\xnul.txt", u"\\\\?\\C:\\dir\\xnul.txt", false},
      {u"C:\\NUL\\file", u"\\\\?\\C:\\NUL\\file", false},
      {u"C:\\dir\\LPT", u"\\\\?\\C:\\dir\\LPT", false},
      {u"C:\\dir\\.nul", u"\\\\?\\C:\\dir\\.nul", false},
      // Not full names: nothing to prefix.
      {u"dir\\file", u"dir\\file", false},
      {u"\\dir\\file", u"\\dir\\file", false},
      {u"", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.full));
    EXPECT_EQ(IsWindowsDeviceName(c.full), c.device);
    EXPECT_EQ(ExtendedLengthName(c.full), c.extended);
  }
}

TEST(WindowsNames, TheRootOfAnExtendedNameIsTheVolumeOrTheShare) {
  const std::pair<const char16_t*, size_t> cases[] = {
      {u"\\\\?\\C:\\dir\\f", 7},
      {u"\\\\?\\C:\\", 7},
      {u"\\\\?\\UNC\\server\\share\\dir", 21},
      {u"\\\\?\\UNC\\server\\share", 20},
      {u"\\\\?\\unc\\server", 0},
      {u"\\\\?\\Volume{0a1b}\\dir", 17},
      {u"C:\\dir", 0},
      {u"", 0},
  };
  for (const auto& [name, root] : cases) {
    EXPECT_EQ(ExtendedLengthRootSize(name), root) << Utf16ToUtf8(name);
  }
}

}  // namespace
}  // namespace fp
