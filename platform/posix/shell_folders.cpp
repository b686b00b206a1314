// The POSIX shell folders, from the XDG variables and the home folder.

#include "platform/shell_folders.h"

#include <stdlib.h>

#include "base/unicode.h"

namespace fp {
namespace {

// The variable's value when it holds an absolute path, else empty.
std::u16string AbsoluteFromEnvironment(const char* variable) {
  const char* value = ::getenv(variable);
  if (value == nullptr || value[0] != '/') return {};
  return Utf8ToUtf16(value);
}

// The variable's path, or $HOME followed by fallback when the variable does
// not hold an absolute path; empty when neither does.
std::u16string BaseDirectory(const char* variable, std::u16string_view fallback) {
  std::u16string path = AbsoluteFromEnvironment(variable);
  if (!path.empty()) return path;
  path = AbsoluteFromEnvironment("HOME");
  if (path.empty()) return {};
  if (path.back() != u'/') path += u'/';
  path += fallback;
  return path;
}

class PosixShellFolders final : public ShellFolders {
 public:
  std::u16string SpecialFolderPath(int csidl) override {
    switch (csidl) {
      case csidl::kMyDocuments:
        return AbsoluteFromEnvironment("HOME");
      case csidl::kAppData:
        return BaseDirectory("XDG_CONFIG_HOME", u".config");
      case csidl::kLocalAppData:
        return BaseDirectory("XDG_DATA_HOME", u".local/share");
      case csidl::kCommonAppData:
        return u"/usr/share";
      default:
        return {};
    }
  }
  std::u16string WindowsDirectory() override { return {}; }
  std::u16string SystemDirectory() override { return {}; }
};

}  // namespace

ShellFolders& RealShellFolders() {
  static PosixShellFolders shell_folders;
  return shell_folders;
}

}  // namespace fp
