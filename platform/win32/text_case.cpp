/*
 * Lower-cases text and compares file names without regard to case, both by the system's own rules.
 */
#include "platform/text_case.h"

#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::W;

std::u16string LowerCase(std::u16string_view text) {
  std::u16string result(text);
  if (!result.empty()) {
    CharLowerBuffW(W(result), static_cast<DWORD>(result.size()));
  }
  return result;
}

bool SameNameInFolder(std::u16string_view a, std::u16string_view b) {
  // Views need no NUL, so lengths are passed; a failed comparison returns 0, hence false.
  return CompareStringOrdinal(win32::WChars(a), static_cast<int>(a.size()), win32::WChars(b),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace fp
