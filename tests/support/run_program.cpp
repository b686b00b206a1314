// Running the built program and reading what it did.

#include "tests/support/run_program.h"

#include "common/file_helpers.h"
#include "platform/process.h"
#include "tests/support/settings_folder_guard.h"

namespace fp::test {

std::u16string ProgramPath() {
  // The name is appended with no separator, so the folder part has to end in one.
  const std::u16string self = ExecutablePath();
  return std::u16string(SplitPath(self).folder) + u"fileplacer" +
         std::u16string(ExecutableSuffix());
}

int RunProgramUnderTest(const std::vector<std::u16string>& args, const ChildOptions& options) {
  // Must come before the run, to see whether the folder was there already; it is destroyed only
  // after RunChild() has returned.
  const SettingsFolderGuard settings_folder(ChildLocalAppData(options));
  return RunChild(ProgramPath(), args, options);
}

}  // namespace fp::test
