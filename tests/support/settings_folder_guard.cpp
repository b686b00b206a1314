// A settings folder of its own for each test's runs of the program.

#include "tests/support/settings_folder_guard.h"

#include <filesystem>
#include <system_error>

namespace fp::test {

void SettingsFolderGuard::CleanUp() {
  if (existed_before_ || vantor_.empty()) return;
  // Removes only an empty folder: whatever someone else keeps there stays.
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(vantor_), ignored);
}

}  // namespace fp::test
