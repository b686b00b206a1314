// The settings of section [COPY].
#pragma once

#include <cstdint>

namespace fp {

class AppIniFile;

// The settings of section [COPY]: how the copies treat targets in use.
struct CopySettings {
  // The run's budget for waiting on targets that other programs hold, in
  // seconds; 0: no waiting.
  int32_t wait_seconds = 10;
  // Whether a running program's file may be renamed aside to replace it
  // (Windows).
  bool replace_in_use = false;
  // Whether a job list updates every target or none: its copies are staged
  // beside their targets first and take their places only when all of them
  // could be made, under a journal that a later run finishes after a crash.
  bool all_or_nothing = false;
  // Whether a target's missing folder (and its missing parents) is made.
  bool create_folders = false;
  // Whether a target that holds its source's content already is left alone.
  bool skip_identical = false;
  // Whether a target in use to the end waits for the restart (Windows).
  bool replace_at_restart = false;
  // Whether the exit code tells what became of the run (0 done, 1 some jobs
  // failed, 2 an all-or-nothing list not applied, 3 the list unreadable,
  // 3010 something waits for a restart); otherwise it is always 0.
  bool exit_codes = false;
  // Whether a job list keeps a status file and a line per job beside the
  // list ("<list>.status", "<list>.jobs") for the installer to read.
  bool report = false;
};

// Reads [COPY] WaitSeconds, ReplaceInUse, AllOrNothing, ExitCodes, Report,
// CreateFolders, SkipIdentical and ReplaceAtRestart from the settings file
// by the integer rule of [DEBUG] log. A missing key, an empty value, text that is not such a
// number, and a negative WaitSeconds give the defaults.
CopySettings ReadCopySettings(AppIniFile& settings);

}  // namespace fp
