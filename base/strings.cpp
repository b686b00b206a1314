// Small string helpers that names and values throughout the program share.

#include "base/strings.h"

#include "base/unicode.h"

namespace fp {

std::u16string Trim(std::u16string_view text) {
  // The end loop stops at begin, so text made up only of such characters gives an empty string.
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::u16string UpperCaseAscii(std::u16string_view text) {
  std::u16string result(text);
  for (auto& c : result) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return result;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  // Upper-casing ASCII never changes a length, so texts of different sizes are told apart before
  // either is copied.
  return a.size() == b.size() && UpperCaseAscii(a) == UpperCaseAscii(b);
}

std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

}  // namespace fp
