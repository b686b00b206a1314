#include "app/program.h"

#include <exception>

#include "app/copy_driver.h"

namespace fp {

int RunProgram(const Services& services, const std::u16string& executable_path,
               const std::vector<std::u16string>& args) {
  (void)executable_path;
  try {
    // Start-up, in this order: settings, debug log, translation.

    CopyDriver driver(*services.files);
    driver.Run(args);
    driver.Clear();

    // Shutdown, in reverse order of start-up.
  } catch (const std::exception&) {
    // The caller reads only files; an unexpected failure must not turn into
    // an exit code it does not expect.
  }
  return 0;
}

}  // namespace fp
