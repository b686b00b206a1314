// The plain copy loops the Windows benchmark times fileplacer against.
#pragma once

#include <string>

namespace fp::bench {

// The references fileplacer is timed against, run by the benchmark in a
// process of their own so that they pay a process start as fileplacer does.
// Each works through the job list given with CopyFileW, one job after
// another, then writes "OK" into the result file. With Flush::kToDisk, every copy
// and the result file are flushed (FlushFileBuffers) before the next step:
// the plain loop that makes the same promise as fileplacer, every target on
// disk once "OK" is written. Gives the process's exit code: 0 when every
// job was copied, 1 otherwise (so a broken reference is not timed).
int RunCopyLoop(const std::wstring& list_name, Flush flush);

}  // namespace fp::bench
