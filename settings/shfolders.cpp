// The shell folders as the registry and the system know them (shfolders).

#include "settings/shfolders.h"

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"

namespace fp {
namespace {

constexpr char16_t kShellFoldersKey[] =
    u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kCurrentVersionKey[] = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// What the registry and the system directories know about csidl; empty when
// they know nothing. Each key is closed when it goes out of scope, also when
// a read raises.
std::u16string RegistryFallback(ShellFolders& shell, Registry& registry, int csidl) {
  std::u16string result;
  if (auto key = registry.OpenKey(RegistryRoot::kCurrentUser, kShellFoldersKey)) {
    switch (csidl) {
      case csidl::kMyDocuments:
        result = key->ReadString(u"Personal");
        break;
      case csidl::kAppData:
        result = key->ReadString(u"AppData");
        break;
      case csidl::kLocalAppData:
        result = key->ReadString(u"Local AppData");
        break;
      case csidl::kWindows:
        result = shell.WindowsDirectory();
        break;
      case csidl::kSystem:
        result = shell.SystemDirectory();
        break;
    }
  }
  if (auto key = registry.OpenKey(RegistryRoot::kLocalMachine, kCurrentVersionKey)) {
    if (csidl == csidl::kProgramFiles) result = key->ReadString(u"ProgramFilesDir");
    if (csidl == csidl::kProgramFilesCommon) result = key->ReadString(u"CommonFilesDir");
  }
  if (auto key = registry.OpenKey(RegistryRoot::kLocalMachine, kShellFoldersKey)) {
    if (csidl == csidl::kCommonAppData) result = key->ReadString(u"Common AppData");
  }
  return result;
}

}  // namespace

std::u16string GetSpecialFolder(ShellFolders& shell, Registry& registry, int csidl) {
  std::u16string result = shell.SpecialFolderPath(csidl);
  if (result.empty()) result = RegistryFallback(shell, registry, csidl);
  if (!result.empty() && result.back() == PathDelimiters()[0]) result.pop_back();
  return result;
}

}  // namespace fp
