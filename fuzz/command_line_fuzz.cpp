// Fuzz target: the Windows command-line splitter.

// The Windows command-line splitter against a plain reading of its rule,
// and re-joining: arguments put back in quotes split back the same.

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/command_line.h"

namespace {

bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

// The rule as a walk over the characters, written apart from the splitter:
// blanks and empty quote pairs between arguments are passed over; in an
// argument a quote switches a stretch in which blanks belong to it; a NUL
// ends the line; an argument that comes out empty ends the splitting.
std::vector<std::u16string> Reference(std::u16string_view line) {
  line = line.substr(0, line.find(u'\0'));
  std::vector<std::u16string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size()) {
      if (IsBlank(line[i])) {
        ++i;
      } else if (line.substr(i, 2) == u"\"\"") {
        i += 2;
      } else {
        break;
      }
    }
    std::u16string arg;
    bool in_quotes = false;
    for (; i < line.size(); ++i) {
      const char16_t c = line[i];
      if (c == u'"') {
        in_quotes = !in_quotes;
      } else if (IsBlank(c) && !in_quotes) {
        break;
      } else {
        arg += c;
      }
    }
    if (arg.empty()) return args;
    args.push_back(arg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace std::literals;
  FuzzedDataProvider data(bytes, size);
  const std::u16string line =
      fp::fuzz::PickText(data, u" \t\r\n\x01\x1F!\"\"\"\\ab\0\u00E9\xD800\uFFFF"sv, 200);

  const std::vector<std::u16string> args = fp::SplitCommandLine(line);
  FP_FUZZ_CHECK(args == Reference(line));
  for (const auto& arg : args) {
    FP_FUZZ_CHECK(!arg.empty());
    FP_FUZZ_CHECK(arg.find(u'"') == std::u16string::npos);
    FP_FUZZ_CHECK(arg.find(u'\0') == std::u16string::npos);
  }

  // No argument holds a quote, so each can be quoted whole.
  std::u16string joined;
  for (const auto& arg : args) joined += u"\"" + arg + u"\" ";
  FP_FUZZ_CHECK(fp::SplitCommandLine(joined) == args);
  return 0;
}
