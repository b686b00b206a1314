#include "platform/system_message.h"

#include "base/unicode.h"
#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;

namespace {

// The system's message for code in language (0: the user's), or empty when
// it has none in that language.
std::u16string MessageIn(DWORD code, DWORD language) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::u16string message = FromW(text, length);
  ::LocalFree(text);
  return message;
}

std::u16string Message(const std::error_code& error, DWORD language) {
  if (!error) return {};
  if (error.category() != std::system_category()) return Utf8ToUtf16(error.message());
  const auto code = static_cast<DWORD>(error.value());
  std::u16string message = MessageIn(code, language);
  if (message.empty() && language != 0) message = MessageIn(code, 0);
  if (message.empty()) return u"error " + Utf8ToUtf16(std::to_string(error.value()));
  // The system ends its messages with a full stop and a line break; a log
  // line adds its own ending.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::u16string SystemMessage(const std::error_code& error) { return Message(error, 0); }

std::u16string SystemMessageInEnglish(const std::error_code& error) {
  return Message(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
}

}  // namespace fp
