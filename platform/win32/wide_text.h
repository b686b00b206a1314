// The program's UTF-16 text as the Windows API's wide strings.
#pragma once

#include <string>
#include <string_view>

namespace fp::win32 {

// The program's UTF-16 text as the wide strings of the Windows API. On
// Windows wchar_t is 16 bits wide, so the same units are only seen through
// another type; every pointer lives as long as the text it views.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "only for 16-bit wchar_t systems");

// text as a NUL-terminated wide string.
inline const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// text as a wide buffer the system may write into (its size() units).
inline wchar_t* W(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

// The units of text, not terminated: for calls that take a length.
inline const wchar_t* WChars(std::u16string_view text) {
  return reinterpret_cast<const wchar_t*>(text.data());
}

// A NUL-terminated wide string as the program's text.
inline std::u16string FromW(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The first length units of a wide buffer as the program's text.
inline std::u16string FromW(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace fp::win32
