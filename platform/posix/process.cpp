/*
 * Reads the process's id, path and arguments, giving text as UTF-16, and has SIGPIPE ignored for
 * the whole process.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include "base/unicode.h"

namespace fp {

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

std::u16string ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a result that fills all 256 bytes may be
    // incomplete and is read again with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return Utf8ToUtf16(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::u16string> ProgramArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') args.push_back(Utf8ToUtf16(argv[i]));
  }
  return args;
}

void PrepareProcess() {
  // "OK" written to a closed pipe must fail quietly, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace fp
