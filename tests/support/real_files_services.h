// Services over the real files, with stand-ins for the rest.
#pragma once

#include "common/text_profile_files.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "platform/services.h"

namespace fp::test {

// Services over the real files and profile files, with the given stand-ins
// for the shell, the registry and the clock.
inline Services RealFilesWith(ShellFolders* shell, Registry* registry, Clock* clock = nullptr) {
  Services services;
  services.files = &RealFileSystem();
  services.profiles = &RealProfileFiles();
  services.shell_folders = shell;
  services.registry = registry;
  services.clock = clock;
  return services;
}

}  // namespace fp::test
