// Targets in use on POSIX: only a running program's file, which goes away by itself.

#include <errno.h>

#include "platform/in_use_wait.h"

namespace fp {

bool GoesAwayByItself(const std::error_code& error, const std::u16string& /*target*/) {
  // A running program's file cannot be opened for writing while it runs;
  // it may end in a moment. Nothing else on these systems locks a file.
  return error.category() == std::system_category() && error.value() == ETXTBSY;
}

}  // namespace fp
