// The strict text-to-integer rule of settings and property values.

#include "base/convert.h"

#include "base/exceptions.h"

namespace fp {
namespace {

// Returns 0 to 15 for a digit in either case, or -1, which makes TryStrToInt reject the whole
// text.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

bool TryStrToInt(std::u16string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  // The sign is taken before the prefix, so "-$10" gives -16 while "$-10" fails at its minus.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';

  bool hex = false;
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true, i += 1;
  } else if (i + 1 < text.size() && text[i] == u'0' &&
             (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true, i += 2;
  }
  if (i == text.size()) return false;  // a sign or prefix with no digits

  uint64_t magnitude = 0;
  // A negative decimal may reach 2147483648, one more than a positive one. Testing after every
  // digit keeps magnitude within 32 bits before the next multiplication, so the 64-bit value
  // cannot overflow however long the text is.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  // Negation is done unsigned, where it wraps: "-2147483648" keeps its bits 0x80000000, and
  // "-$FFFFFFFF" becomes 1.
  const auto bits = static_cast<uint32_t>(magnitude);
  *value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

int32_t StrToInt(std::u16string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, &value)) {
    throw EConvertError(FormatText(u"'%s' is not a valid integer value", {text}));
  }
  return value;
}

}  // namespace fp
