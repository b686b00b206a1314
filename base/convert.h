// The strict text-to-integer rule of settings and property values.
#pragma once

#include <cstdint>
#include <string_view>

namespace fp {

// The strict text-to-integer rule shared by settings and property values:
// optional leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x" or "0x" (either case of the x), and
// nothing after them. Decimal numbers must fit a signed 32-bit integer;
// hexadecimal numbers take at most 32 bits and wrap, so "$FFFFFFFF" is -1.
// Returns false, leaving *value alone, for anything else.
bool TryStrToInt(std::u16string_view text, int32_t* value);

// TryStrToInt, raising EConvertError "'<text>' is not a valid integer value"
// when the text is not such a number.
int32_t StrToInt(std::u16string_view text);

}  // namespace fp
