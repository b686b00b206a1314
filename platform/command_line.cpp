// Splitting a Windows command line as the program has always read it.

#include "platform/command_line.h"

namespace fp {
namespace {

// Cuts a command line into arguments in one left-to-right scan; NUL is no blank here, so it ends
// the current argument and then, yielding an empty one, the whole split.
bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t p = 0;
  for (;;) {
    for (;;) {
      while (p < line.size() && IsBlank(line[p])) ++p;
      // In """a b" the first two quotes are skipped and the third opens the stretch, giving a b.
      if (p + 1 < line.size() && line[p] == u'"' && line[p + 1] == u'"') {
        p += 2;
      } else {
        break;
      }
    }
    std::u16string arg;
    bool quoted = false;
    while (p < line.size() && line[p] != 0 && (quoted || !IsBlank(line[p]))) {
      if (line[p] == u'"') {
        quoted = !quoted;
      } else {
        arg += line[p];
      }
      ++p;
    }
    if (arg.empty()) return args;
    args.push_back(std::move(arg));
  }
}

}  // namespace fp
