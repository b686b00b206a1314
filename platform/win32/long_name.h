// The system form of a name for the Win32 file functions.
#pragma once

#include <string>
#include <system_error>

namespace fp::win32 {

// The name handed to the Win32 file functions for a name of the program:
// made full against the current folder (GetFullPathNameW, which also drops
// "." and ".." parts and trailing dots and blanks, as every Win32 call
// would), then put in the extended-length "\\?\" form so that no length
// limit applies but the system's own 32,767 characters, whatever the
// machine's long-path policy. Names already in the "\\?\" or "\\.\" form and
// device names pass unchanged (see platform/windows_names.h).
//
// Empty with error set when name holds a NUL (std::errc::invalid_argument:
// the system would silently use the part before it) or cannot be made full.
std::u16string SystemName(const std::u16string& name, std::error_code& error);

// The system forms of a pair of names (a source and its target), or the
// first one's error.
struct SystemNamePair {
  std::u16string from;
  std::u16string to;
};
SystemNamePair SystemNames(const std::u16string& from, const std::u16string& to,
                           std::error_code& error);

}  // namespace fp::win32
