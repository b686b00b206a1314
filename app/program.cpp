#include "app/program.h"

#include <exception>

#include "app/copy_driver.h"
#include "lang/lang.h"
#include "log/debug_log.h"
#include "settings/app_ini_file.h"

namespace fp {

int RunProgram(const Services& services, const std::u16string& executable_path,
               const std::vector<std::u16string>& args) {
  try {
    // Start-up, in this fixed order: each step may use the ones before it.
    AppIniFile settings(services);
    settings.Start(executable_path);
    DebugLog debug_log(services, settings);
    debug_log.Start();
    // Ready for a host that translates its interface; the copy work never
    // uses it.
    LanguageStartup(services);

    CopyDriver driver(*services.files);
    driver.Run(args);

    // Shutdown, in reverse order of start-up.
    driver.Clear();
    LanguageShutdown();
    debug_log.Shutdown();
    settings.Shutdown();
  } catch (const std::exception&) {
    // The caller reads only files; an unexpected failure must not turn into
    // an exit code it does not expect.
  }
  return 0;
}

}  // namespace fp
