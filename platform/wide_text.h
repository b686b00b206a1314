#pragma once

#include <string>

namespace fp {

// The program's UTF-16 text as the wide strings of the Windows API. On
// Windows wchar_t is 16 bits wide, so the same units are only seen through
// another type; the pointer lives as long as text.
inline const wchar_t* W(const std::u16string& text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "only for 16-bit wchar_t systems");
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromW(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace fp
