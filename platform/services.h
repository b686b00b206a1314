// The operating-system services the program's logic works on.
#pragma once

namespace fp {

class FileSystem;
class ProfileFiles;
class ShellFolders;
class Registry;
class Clock;
class Sleeper;

// The operating-system services the program's logic works on. The entry
// hands in the real ones; tests hand in fakes.
struct Services {
  FileSystem* files = nullptr;
  // files for look-ups on a second thread beside its copies; nullptr where
  // they may not run beside them.
  FileSystem* files_beside_copies = nullptr;
  ProfileFiles* profiles = nullptr;
  ShellFolders* shell_folders = nullptr;
  Registry* registry = nullptr;
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
};

}  // namespace fp
