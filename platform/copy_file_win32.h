#pragma once

#include <string>

#include "platform/file_system.h"

namespace fp {

class InUseWait;

// FileSystem::CopyFile on Win32; see docs/windows.md for the route a copy
// takes and what it keeps of the target. A target in use is waited for
// within wait's budget (wait may be null: one try).
CopyReport CopyFileWin32(const std::u16string& source, const std::u16string& target,
                         InUseWait* wait);

}  // namespace fp
