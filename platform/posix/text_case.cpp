#include "platform/text_case.h"

#include <locale.h>
#include <wctype.h>

namespace fp {
namespace {

// A locale with the C library's Unicode case tables, independent of the
// process's own locale; (locale_t)0 when the system has none.
locale_t UnicodeLocale() {
  static const locale_t locale = [] {
    locale_t result = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (result == locale_t{}) {
      result = ::newlocale(LC_CTYPE_MASK, "C", locale_t{});
    }
    return result;
  }();
  return locale;
}

}  // namespace

std::u16string LowerCase(std::u16string_view text) {
  std::u16string result(text);
  const locale_t locale = UnicodeLocale();
  for (auto& c : result) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    } else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && locale != locale_t{}) {
      const wint_t lower = ::towlower_l(static_cast<wint_t>(c), locale);
      if (lower < 0x10000 && (lower < 0xD800 || lower > 0xDFFF)) c = static_cast<char16_t>(lower);
    }
  }
  return result;
}

bool SameNameInFolder(std::u16string_view a, std::u16string_view b) { return a == b; }

}  // namespace fp
