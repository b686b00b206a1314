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
  ProfileFiles* profiles = nullptr;
  ShellFolders* shell_folders = nullptr;
  Registry* registry = nullptr;
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
};

}  // namespace fp
