// Tests of the registry service.

#include "platform/registry.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"

#ifdef _WIN32
#include "platform/win32/prelude.h"
#include "platform/win32/unique_owners.h"
#endif

namespace fp {
namespace {

#ifdef _WIN32

using win32::UniqueRegistryKey;

// A key of the test's own under the current user's software key, removed
// with its values afterwards.
class RealRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test runs going on at the same time from sharing, or
    // deleting, each other's key.
    path_ = L"Software\\fileplacer-tests-" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // From here the fixture owns the handle. If creation failed, the assertion has already
    // returned and key_ stays empty.
    key_.reset(key);
  }
  // Closes the handle first, then deletes the key with its values by path. GoogleTest calls this
  // even after a fatal failure in SetUp.
  void TearDown() override {
    key_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  // A failed ASSERT returns only from this helper, so the test body goes on and reports its own
  // mismatches too.
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void SetText(const wchar_t* name, DWORD type, const std::wstring& text) {
    Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Copied unit by unit, because wstring and u16string are distinct types even though both hold
  // 16-bit units on Windows.
  std::u16string Path() const {
    std::u16string path = u"\\";
    path.append(path_.begin(), path_.end());
    return path;
  }

  std::wstring path_;
  UniqueRegistryKey key_;
};

TEST_F(RealRegistryTest, ReadsTextAsStoredAndRefusesOtherTypes) {
  SetText(L"Plain", REG_SZ, L"C:\\Data\\");
  SetText(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
  SetText(L"Empty", REG_SZ, L"");
  const DWORD number = 7;
  Set(L"Number", REG_DWORD, &number, sizeof number);
  // A value that exists but holds zero bytes. It reads as empty text below although its type is
  // not a text type, unlike Number, which has data and raises an error.
  Set(L"NoData", REG_BINARY, nullptr, 0);

  Registry& registry = RealRegistry();
  EXPECT_EQ(registry.OpenKey(RegistryRoot::kCurrentUser, Path() + u"\\missing"), nullptr);
  auto key = registry.OpenKey(RegistryRoot::kCurrentUser, Path());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadString(u"Plain"), u"C:\\Data\\");
  EXPECT_EQ(key->ReadString(u"Expand"), u"%SystemRoot%\\x");  // not expanded
  EXPECT_EQ(key->ReadString(u"Empty"), u"");
  // A missing value reads the same as an empty one, so callers cannot tell them apart by the
  // result.
  EXPECT_EQ(key->ReadString(u"Missing"), u"");
  EXPECT_EQ(key->ReadString(u"NoData"), u"");
  try {
    key->ReadString(u"Number");
    FAIL() << "no error raised";
  } catch (const ERegistryException& error) {
    EXPECT_EQ(error.Message(), u"Invalid data type for 'Number'");
  }
  // Without the leading separator the path names the same key.
  EXPECT_NE(registry.OpenKey(RegistryRoot::kCurrentUser, Path().substr(1)), nullptr);
}

#else

TEST(RealRegistry, HasNoKeys) {
  EXPECT_EQ(RealRegistry().OpenKey(RegistryRoot::kCurrentUser,
                                   u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                   u"Shell Folders"),
            nullptr);
  // Even the bare root, an empty path, gives null here.
  EXPECT_EQ(RealRegistry().OpenKey(RegistryRoot::kLocalMachine, u""), nullptr);
}

#endif

}  // namespace
}  // namespace fp
