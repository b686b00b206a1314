// A fresh temporary directory, removed with everything in it.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "base/unicode.h"
#include "platform/file_system.h"

namespace fp::test {

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory() returns false, without an error, for a folder that already exists, so only
  // a folder made by this very call is taken; otherwise another number is tried.
  for (;;) {
    const auto candidate = base / ("fileplacer-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.u16string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(std::filesystem::path(path_), error);
}

std::u16string TempDir::operator/(std::u16string_view name) const { return JoinPath(path_, name); }

std::vector<std::u16string> TempDir::Names() const {
  std::vector<std::u16string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path_))) {
    names.push_back(entry.path().filename().u16string());
  }
  // The iterator promises no order. Sorting goes by UTF-16 unit, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string JoinPath(std::u16string_view dir, std::u16string_view name) {
  std::u16string result(dir);
  // Added even when dir already ends in a separator, so callers strip a trailing one first, as
  // ChildLocalAppData() does.
  result += PathDelimiters()[0];
  result += name;
  return result;
}

void WriteFileBytes(const std::u16string& name, std::string_view bytes) {
  auto file = RealFileSystem().CreateWrite(name);
  // A fatal assertion leaves only this function; the calling test runs on unless it checks for the
  // failure.
  ASSERT_TRUE(file) << "cannot create " << Utf16ToUtf8(name);
  ASSERT_TRUE(file->Write(bytes));
  ASSERT_TRUE(file->Close());
}

std::string ReadFileBytes(const std::u16string& name) {
  auto file = RealFileSystem().OpenRead(name);
  EXPECT_TRUE(file) << "cannot open " << Utf16ToUtf8(name);
  // A fatal assertion cannot return a string, so the failure is recorded above and the function
  // left by hand.
  if (!file) return {};
  std::string bytes;
  EXPECT_TRUE(ReadAll(*file, &bytes)) << "cannot read " << Utf16ToUtf8(name);
  return bytes;
}

bool Exists(const std::u16string& name) {
  return RealFileSystem().FileExists(name) || RealFileSystem().DirExists(name);
}

}  // namespace fp::test
