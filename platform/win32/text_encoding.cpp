// The text encoding of Windows files: the ANSI code page.

#include "platform/text_encoding.h"

#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::W;
using win32::WChars;

// Converts in two passes, the first only measuring. Characters the code page lacks are replaced,
// so decoding may not restore the text.
std::string EncodeText(std::u16string_view text) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const wchar_t* wide = WChars(text);
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::u16string DecodeText(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  // An explicit length keeps any terminator out of the count, so size is exactly the text's units.
  const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  std::u16string text(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, W(text), size);
  return text;
}

}  // namespace fp
