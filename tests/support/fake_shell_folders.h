// A shell that knows exactly the folders it is given, for tests.
#pragma once

#include <map>
#include <string>

#include "platform/shell_folders.h"

namespace fp::test {

// A shell that knows exactly the folders it is given, and counts how often
// it is asked for one.
class FakeShellFolders : public ShellFolders {
 public:
  std::map<int, std::u16string> folders;
  std::u16string windows_directory;
  std::u16string system_directory;
  int lookups = 0;

  std::u16string SpecialFolderPath(int csidl) override {
    ++lookups;
    const auto found = folders.find(csidl);
    return found == folders.end() ? std::u16string() : found->second;
  }
  std::u16string WindowsDirectory() override { return windows_directory; }
  std::u16string SystemDirectory() override { return system_directory; }
};

}  // namespace fp::test
