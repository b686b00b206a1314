#pragma once

#include <string>

#include "platform/file_system.h"

namespace fp {

// FileSystem::CopyFile on Win32; see docs/windows.md for the route a copy
// takes and what it keeps of the target.
CopyReport CopyFileWin32(const std::u16string& source, const std::u16string& target);

}  // namespace fp
