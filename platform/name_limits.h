#pragma once

#include <cstddef>

namespace fp {

// The most bytes of the system's text encoding (text_encoding.h) that a file
// name the system accepts can take. Anything longer is refused by the system
// itself, so text of that length can never name an existing file.
// - Linux: PATH_MAX is 4,096 bytes with the terminating NUL.
// - Windows: a name takes at most 32,767 UTF-16 units, and one unit takes at
//   most three bytes of an ANSI code page (UTF-8 being the widest).
#ifdef _WIN32
inline constexpr size_t kLongestNameBytes = 32767 * 3;
#else
inline constexpr size_t kLongestNameBytes = 4096 - 1;
#endif

}  // namespace fp
