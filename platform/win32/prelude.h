// The one way to <windows.h> for the Win32 half.

// <windows.h> for the Win32 half, without the macros that would rename the
// program's own functions.
#pragma once

#include <windows.h>

// <windows.h> makes these names macros for their ...A or ...W functions. Left
// in place they would turn FileSystem's methods of the same names into
// CopyFileA, DeleteFileA and ReplaceFileA in every file that sees them, and
// leave them as they are everywhere else: two classes under one name. The
// Win32 half calls the system's functions by their ...W names.
#undef CopyFile
#undef DeleteFile
#undef ReplaceFile
