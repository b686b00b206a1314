// A copy of the built program in a fresh folder.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp::test {

// A fresh folder holding a copy of the built program under a name of its
// own: a prefix and a random number. The program looks for its settings
// file, and keeps its log, journal and lock, under its own name, so these
// are one test's alone even in the local application-data folder of a
// system the tests cannot redirect (Windows), and no settings file of the
// user or of another run is ever found.
struct ProgramCopy {
  explicit ProgramCopy(std::u16string_view prefix);

  TempDir dir;
  std::u16string name;  // without the ending of programs
  std::u16string exe;   // the copy, in dir
};

// A ProgramCopy whose runs, started with options, begin in its folder and,
// where the tests can choose it (POSIX systems: HOME, XDG_DATA_HOME), keep
// their settings folder in it too.
struct ProgramCopyWithHome : ProgramCopy {
  explicit ProgramCopyWithHome(std::u16string_view prefix);

  ChildOptions options;
  std::u16string local;   // the local application-data folder the runs use
  std::u16string vantor;  // the settings folder in it
  SettingsFolderGuard settings_folder;
};

}  // namespace fp::test
