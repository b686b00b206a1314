// The single Win32 copy behind FileSystem::CopyFile and CopyToNewFile.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/win32/copy_steps.h"

namespace fp {
class InUseWait;
}  // namespace fp

namespace fp::win32 {

// FileSystem::CopyFile on Win32; see docs/windows.md for the route a copy
// takes and what it keeps of the target. A target in use is waited for
// within wait's budget (wait may be null: one try). With Naming::kNewName,
// FileSystem::CopyToNewFile: the target name is never followed and must be
// free.
// What it writes is told to progress (null: nobody).
CopyReport CopyFile(const std::u16string& source, const std::u16string& target, InUseWait* wait,
                    CopyProgress* progress, Naming naming = Naming::kReplace);

}  // namespace fp::win32
