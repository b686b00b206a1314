// The longest file name the system accepts, in bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/unicode.h"

namespace fp {

// The most bytes of the system's text encoding (text_encoding.h) that a file
// name the system accepts can take. Anything longer is refused by the system
// itself, so text of that length can never name an existing file.
// - Linux: PATH_MAX is 4,096 bytes with the terminating NUL.
// - Windows: a name takes at most 32,767 UTF-16 units, and one unit takes at
//   most three bytes of an ANSI code page (UTF-8 being the widest).
#ifdef _WIN32
inline constexpr size_t kLongestNameBytes = size_t{32767} * 3;
#else
inline constexpr size_t kLongestNameBytes = 4096 - 1;
#endif

// The most units one component of a name (a file's or folder's own name)
// may take on the system's file systems: 255 bytes of UTF-8 on Linux, 255
// UTF-16 units on Windows.
inline constexpr size_t kLongestComponent = 255;

// The length of a name component in the units kLongestComponent counts.
inline size_t ComponentLength(std::u16string_view component) {
#ifdef _WIN32
  return component.size();
#else
  return Utf16ToUtf8(component).size();
#endif
}

}  // namespace fp
