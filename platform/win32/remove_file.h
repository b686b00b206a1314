// Deleting files on Windows: read-only ones, and ones in use.
#pragma once

// Deleting files on Windows as the program needs it: a read-only file is
// deleted as on POSIX, and a file in use is handed over to its later
// removal. Windows only.

#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace fp::win32 {

// Deletes the file with system name system (a link itself, not what it
// names). A read-only file that refuses the delete is deleted after its
// read-only attribute is cleared through an open handle (so the attribute
// of no other file that takes the name meanwhile is touched); the attribute
// is put back when the delete still fails.
std::error_code DeleteFile(const std::u16string& system);

// FileSystem::RemoveWhenFree for the name name (as the program gives it).
std::error_code RemoveWhenFree(const std::u16string& name, Removal* removal);

}  // namespace fp::win32
