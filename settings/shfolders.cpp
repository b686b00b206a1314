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
      case CSIDL_PERSONAL:
        result = key->ReadString(u"Personal");
        break;
      case CSIDL_APPDATA:
        result = key->ReadString(u"AppData");
        break;
      case CSIDL_LOCAL_APPDATA:
        result = key->ReadString(u"Local AppData");
        break;
      case CSIDL_WINDOWS:
        result = shell.WindowsDirectory();
        break;
      case CSIDL_SYSTEM:
        result = shell.SystemDirectory();
        break;
    }
  }
  if (auto key = registry.OpenKey(RegistryRoot::kLocalMachine, kCurrentVersionKey)) {
    if (csidl == CSIDL_PROGRAM_FILES) result = key->ReadString(u"ProgramFilesDir");
    if (csidl == CSIDL_PROGRAM_FILES_COMMON) result = key->ReadString(u"CommonFilesDir");
  }
  if (auto key = registry.OpenKey(RegistryRoot::kLocalMachine, kShellFoldersKey)) {
    if (csidl == CSIDL_COMMON_APPDATA) result = key->ReadString(u"Common AppData");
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
