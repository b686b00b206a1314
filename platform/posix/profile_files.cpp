// POSIX keeps no profile files of its own.

#include "platform/profile_files.h"

namespace fp {

// POSIX systems keep no profile files of their own.
ProfileFiles* SystemProfileFiles() { return nullptr; }

}  // namespace fp
