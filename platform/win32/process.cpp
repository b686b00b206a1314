#include "platform/process.h"

#include "platform/command_line.h"
#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;
using win32::W;

std::u16string ExecutablePath() {
  std::u16string buffer(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, W(buffer), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::u16string> ProgramArguments(int, char**) {
  std::vector<std::u16string> args = SplitCommandLine(FromW(GetCommandLineW()));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

void PrepareProcess() {
  // Nobody watches this program: the system must never stop it with a
  // message box (a missing drive, a crash report).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace fp
