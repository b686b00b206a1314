#include "tests/support/run_program.h"

#include "platform/file_system.h"
#include "platform/process.h"

namespace fp::test {

std::u16string ProgramPath() {
  const std::u16string self = ExecutablePath();
  const std::u16string directory = self.substr(0, self.find_last_of(PathDelimiters()) + 1);
  return directory + u"fileplacer" + std::u16string(ExecutableSuffix());
}

int RunProgramUnderTest(const std::vector<std::u16string>& args, const ChildOptions& options) {
  return RunChild(ProgramPath(), args, options);
}

}  // namespace fp::test
