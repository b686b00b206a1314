#pragma once

#include <string>
#include <vector>

namespace fp {

// Full path of the running executable.
std::u16string ExecutablePath();

// The program's arguments, program name excluded. On Windows they come from
// the raw command line split by SplitCommandLine (argc/argv are ignored); on
// POSIX systems from argv, with empty arguments dropped the way an empty
// quoted pair vanishes on Windows.
std::vector<std::u16string> ProgramArguments(int argc, char** argv);

// The running process's id, as the system's tools show it.
unsigned long CurrentProcessId();

// Prepares the process for a run without a console or a user: no error
// boxes, no signal killing the process for writing to a closed pipe.
void PrepareProcess();

}  // namespace fp
