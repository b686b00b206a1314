// Rules of Windows file names that need no system call.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// Rules of Windows file names that need no system call, kept apart from the
// Win32 half so both builds test them. Both "\" and "/" separate parts, as
// they do for the system.

// True when full_name names a device rather than a file on a disk: the
// device namespaces ("\\.\...", "\??\...", "\\?\GLOBALROOT\..."), a bare
// "\\?\" object without a path inside it ("\\?\COM1", "\\?\C:"), and, outside
// the "\\?\" form, a last part that is one of the reserved DOS device names
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9 and their
// superscript-digit forms) in any case, with any extension or stream, and
// with trailing blanks. Windows 11 no longer reserves some of these
// spellings ("nul.txt"), but older systems do, and a file of that name can
// be reached only through the "\\?\" form anyway.
bool IsWindowsDeviceName(std::u16string_view full_name);

// The extended-length ("\\?\") form of a full name as GetFullPathNameW
// returns it, under which the file functions accept names of up to 32,767
// characters whatever the machine's long-path policy:
//   C:\dir\file          ->  \\?\C:\dir\file
//   \\server\share\file  ->  \\?\UNC\server\share\file
// "/" becomes "\", since the system no longer translates it in that form.
// Names already in the "\\?\" or "\\.\" form, device names and anything that
// is not a full name (no drive, no share) come back unchanged.
std::u16string ExtendedLengthName(std::u16string_view full_name);

// The length of the root of an extended-length name: the part that is no
// folder of its own and is never created ("\\?\C:\", "\\?\UNC\server\share\").
// 0 when the name has no such root.
size_t ExtendedLengthRootSize(std::u16string_view name);

}  // namespace fp
