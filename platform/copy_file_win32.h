#pragma once

#include <string>

#include "platform/file_system.h"

namespace fp {

// FileSystem::CopyFile on Win32; see docs/windows.md for the route a copy
// takes and what it keeps of the target. With new_name, FileSystem::
// CopyToNewFile: the target name is never followed and must be free.
CopyReport CopyFileWin32(const std::u16string& source, const std::u16string& target,
                         bool new_name = false);

}  // namespace fp
