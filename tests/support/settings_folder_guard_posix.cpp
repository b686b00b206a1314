// A settings folder of its own for each test's runs, on POSIX.

#include "platform/shell_folders.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp::test {

// Each test hands its runs a folder of its own here, so nothing is shared
// between test processes and there is nothing to wait for.
struct SettingsFolderGuard::Lock {};

SettingsFolderGuard::SettingsFolderGuard(const std::u16string& local)
    : vantor_(local.empty() ? std::u16string() : JoinPath(local, u"Vantor")),
      existed_before_(!local.empty() && Exists(vantor_)) {}

SettingsFolderGuard::~SettingsFolderGuard() { CleanUp(); }

std::u16string ChildLocalAppData(const ChildOptions& options) {
  for (const auto& [name, value] : options.environment) {
    // Only an absolute path counts, as for the program itself.
    if (name == u"XDG_DATA_HOME" && !value.empty() && value[0] == u'/') return value;
  }
  // Otherwise the child reads the environment it inherits from us.
  std::u16string local = RealShellFolders().SpecialFolderPath(csidl::kLocalAppData);
  if (!local.empty() && local.back() == u'/') local.pop_back();
  return local;
}

}  // namespace fp::test
