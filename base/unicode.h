// UTF-8 and UTF-16 conversion that never loses a byte.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// UTF-8 <-> UTF-16 that never loses a byte. A byte that is not part of a
// valid UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF, and such a
// surrogate turns back into its byte, so any byte string (a POSIX file name,
// a line of a job list) survives the round trip unchanged. Other lone
// surrogates are written as their three-byte form for the same reason.
std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);
// Utf16ToUtf8 of text, added to the end of out: no string of its own for a
// caller that builds a longer text.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text);

}  // namespace fp
