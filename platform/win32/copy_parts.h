// The small Win32 file operations the copy steps and deleting share.
#pragma once

// Windows only.

#include <system_error>

#include "platform/win32/prelude.h"

namespace fp::win32 {

// Sets delete-on-close on an open file (opened with DELETE): closing its
// last handle removes it. False where the file system has no such mark.
bool MarkDeleteOnClose(HANDLE handle);
// Clears delete-on-close again, so the file stays.
bool ClearDeleteOnClose(HANDLE handle);
// Sets times and attributes; a zero time or attributes value leaves that
// one as it is.
std::error_code SetTimesAndAttributes(HANDLE handle, const FILETIME& created,
                                      const FILETIME& last_write, DWORD attributes);

}  // namespace fp::win32
