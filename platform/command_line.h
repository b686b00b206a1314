// Splitting a Windows command line as the program has always read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fp {

// Splits a Windows command line the way the program has always read it:
// - every character with a code from 1 to 32 separates arguments;
// - before each argument, a pair of double quotes standing at its start is
//   skipped again and again (blanks between such pairs too), so an empty
//   quoted argument vanishes;
// - inside an argument a double quote opens a stretch, up to the next double
//   quote or the end, in which blanks belong to the argument; the quotes
//   themselves are dropped;
// - backslashes have no special meaning;
// - splitting stops at the first argument that comes out empty.
// The first element is the program name as the command line spells it.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

}  // namespace fp
