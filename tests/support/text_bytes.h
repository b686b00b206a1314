// Text as the bytes a file in another encoding holds, for test files.
#pragma once

#include <string>
#include <string_view>

namespace fp::test {

// The UTF-16 LE bytes of text's units (no byte-order mark).
inline std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace fp::test
