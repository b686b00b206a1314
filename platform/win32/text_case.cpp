#include "platform/text_case.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace fp {

std::u16string LowerCase(std::u16string_view text) {
  std::u16string result(text);
  if (!result.empty()) {
    CharLowerBuffW(W(result), static_cast<DWORD>(result.size()));
  }
  return result;
}

}  // namespace fp
