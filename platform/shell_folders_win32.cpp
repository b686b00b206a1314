#include <windows.h>
// windows.h first: the shell headers build on it.
#include <shlobj.h>

#include "platform/shell_folders.h"

namespace fp {
namespace {

using DirectoryQuery = UINT(WINAPI*)(LPWSTR, UINT);

// The answer of GetWindowsDirectoryW or GetSystemDirectoryW, read into a
// buffer of MAX_PATH characters; empty when the query fails or the path does
// not fit.
std::u16string QueryDirectory(DirectoryQuery query) {
  wchar_t buffer[MAX_PATH];
  const UINT length = query(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

class Win32ShellFolders final : public ShellFolders {
 public:
  std::u16string SpecialFolderPath(int csidl) override {
    std::u16string path;
    LPITEMIDLIST items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) && items != nullptr) {
      wchar_t buffer[MAX_PATH + 1] = {};
      if (SHGetPathFromIDListW(items, buffer)) {
        path = reinterpret_cast<const char16_t*>(buffer);
      }
    }
    if (items != nullptr) CoTaskMemFree(items);
    return path;
  }

  std::u16string WindowsDirectory() override { return QueryDirectory(GetWindowsDirectoryW); }
  std::u16string SystemDirectory() override { return QueryDirectory(GetSystemDirectoryW); }
};

}  // namespace

ShellFolders& RealShellFolders() {
  static Win32ShellFolders shell_folders;
  return shell_folders;
}

}  // namespace fp
