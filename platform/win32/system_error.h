// The Win32 system's error codes as std::error_code.
#pragma once

// The Windows halves' one way to turn the system's error codes into the
// program's: std::error_code in std::system_category, which keeps the code
// exact and gives the system's text (see system_message.h). Windows only.

#include <system_error>

#include "platform/win32/prelude.h"

namespace fp::win32 {

// A Win32 error code (ERROR_...) as an error code.
inline std::error_code SystemError(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// The system's reason for the last failed call, as an error code.
inline std::error_code LastError() { return SystemError(GetLastError()); }

}  // namespace fp::win32
