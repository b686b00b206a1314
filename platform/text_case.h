// Lower-casing text by the system's own case mapping.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// The text with every letter in lower case by the system's own case mapping
// (Windows: CharLowerBuffW; elsewhere the C library's Unicode mapping).
// Characters without a lower-case form, and surrogate pairs, stay as they are.
std::u16string LowerCase(std::u16string_view text);

}  // namespace fp
