// The Windows shell folders (SHGetFolderPathW).

#include "platform/win32/prelude.h"
// windows.h first: the shell headers build on it.
#include <shlobj.h>

#include "platform/shell_folders.h"
#include "platform/win32/unique_owners.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;
using win32::UniqueCoTaskMem;

namespace {

// The program's names for the folders are the shell's own numbers (but for
// kMyDocuments, which the headers no longer name).
static_assert(csidl::kAppData == CSIDL_APPDATA && csidl::kLocalAppData == CSIDL_LOCAL_APPDATA &&
              csidl::kCommonAppData == CSIDL_COMMON_APPDATA && csidl::kWindows == CSIDL_WINDOWS &&
              csidl::kSystem == CSIDL_SYSTEM && csidl::kProgramFiles == CSIDL_PROGRAM_FILES &&
              csidl::kProgramFilesCommon == CSIDL_PROGRAM_FILES_COMMON);

using DirectoryQuery = UINT(WINAPI*)(LPWSTR, UINT);

// The answer of GetWindowsDirectoryW or GetSystemDirectoryW, read into a
// buffer of MAX_PATH characters; empty when the query fails or the path does
// not fit.
std::u16string QueryDirectory(DirectoryQuery query) {
  wchar_t buffer[MAX_PATH];
  const UINT length = query(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return FromW(buffer, length);
}

class Win32ShellFolders final : public ShellFolders {
 public:
  std::u16string SpecialFolderPath(int csidl) override {
    LPITEMIDLIST list = nullptr;
    const HRESULT result = SHGetSpecialFolderLocation(nullptr, csidl, &list);
    const UniqueCoTaskMem<ITEMIDLIST> items(list);  // freed whatever the answer
    if (FAILED(result) || !items) return {};
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!SHGetPathFromIDListW(items.get(), buffer)) return {};
    return FromW(buffer);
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
