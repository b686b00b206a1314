/*
 * Answers the hostile-input tests with direct system calls and fixed POSIX facts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/unicode.h"
#include "tests/support/system_oddities.h"

namespace fp::test {

// Also false when name already exists; the process's umask may narrow the mode.
bool MakeFifo(const std::u16string& name) { return ::mkfifo(Utf16ToUtf8(name).c_str(), 0644) == 0; }

std::u16string EndlessDevice() { return u"/dev/zero"; }

bool RunningAsRoot() { return ::geteuid() == 0; }

std::u16string UnprivilegedRunner() {
  // The first path this process may execute wins.
  for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (::access(candidate, X_OK) == 0) return Utf8ToUtf16(candidate);
  }
  return u"";
}

std::vector<std::u16string> UnprivilegedPrefix(const std::u16string& program) {
  // The conventional unprivileged account's ids.
  return {u"--reuid=65534", u"--regid=65534", u"--clear-groups", program};
}

// The ids must match those in UnprivilegedPrefix(), or the program would run as a user who does
// not own name.
bool GiveToUnprivilegedUser(const std::u16string& name) {
  return ::chown(Utf16ToUtf8(name).c_str(), 65534, 65534) == 0;
}

bool NamesIgnoreCase() { return false; }

}  // namespace fp::test
