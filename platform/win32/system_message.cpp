// The system's words for an error on Windows (FormatMessageW).

#include "platform/system_message.h"

#include "base/unicode.h"
#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;

std::u16string SystemMessage(const std::error_code& error) {
  if (!error) return {};
  if (error.category() != std::system_category()) return Utf8ToUtf16(error.message());
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    return u"error " + Utf8ToUtf16(std::to_string(error.value()));
  }
  std::u16string message = FromW(text, length);
  ::LocalFree(text);
  // The system ends its messages with a full stop and a line break; a log
  // line adds its own ending.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace fp
