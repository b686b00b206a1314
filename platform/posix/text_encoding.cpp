// The text encoding of POSIX files: UTF-8.

#include "platform/text_encoding.h"

#include "base/unicode.h"

namespace fp {

std::string EncodeText(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string DecodeText(std::string_view bytes) { return Utf8ToUtf16(bytes); }

}  // namespace fp
