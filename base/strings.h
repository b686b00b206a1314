// Small string helpers that names and values throughout the program share.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// Removes every character up to and including the space (codes 0..32) from
// both ends, the way names and values are cleaned throughout the program.
std::u16string Trim(std::u16string_view text);

// Upper-cases the ASCII letters a..z only; every other character stays.
// Component names and property names compare through it.
std::u16string UpperCaseAscii(std::u16string_view text);

// Whether two texts are equal once their ASCII letters are upper-cased.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// Convenience for literals and test output: UTF-8 source text as UTF-16.
std::u16string U16(std::string_view utf8);

}  // namespace fp
