// The real services of this system, wired together.

#include "app/real_services.h"

#include "common/text_profile_files.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"

namespace fp {

// Fills one Services with pointers to the platform's own objects, so copies of it share them.
// files_beside_copies is passed on as returned; RunProgram tests it for null and then keeps the
// job lines on the settling thread.
Services RealServices() {
  Services services;
  services.files = &RealFileSystem();
  services.files_beside_copies = RealFileSystemBesideCopies();
  services.profiles = &RealProfileFiles();
  services.shell_folders = &RealShellFolders();
  services.registry = &RealRegistry();
  services.clock = &RealClock();
  services.sleeper = &RealSleeper();
  return services;
}

}  // namespace fp
