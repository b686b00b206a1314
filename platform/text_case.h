#pragma once

#include <string>
#include <string_view>

namespace fp {

// The text with every letter in lower case by the system's own case mapping
// (Windows: CharLowerBuffW; elsewhere the C library's Unicode mapping).
// Characters without a lower-case form, and surrogate pairs, stay as they are.
std::u16string LowerCase(std::u16string_view text);

// Whether a and b, two names of entries in one folder, name the same entry
// as the system compares such names: Windows without regard to case (as
// its file systems compare, by ordinal upper-case mapping), elsewhere only
// when they are the same characters.
bool SameNameInFolder(std::u16string_view a, std::u16string_view b);

}  // namespace fp
