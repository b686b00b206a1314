// The program's exceptions and their messages.

#include "base/exceptions.h"

#include "base/unicode.h"

namespace fp {

Exception::Exception(std::u16string message)
    : message_(std::move(message)), what_(Utf16ToUtf8(message_)) {}

namespace {

std::u16string InOutMessage(const std::u16string& operation, const std::u16string& name,
                            const std::error_code& reason) {
  std::u16string message = FormatText(u"Cannot %s \"%s\"", {operation, name});
  // The system's text is read as UTF-8, as POSIX systems give it; any other
  // byte is kept (see Utf8ToUtf16), and the code itself stays exact.
  if (reason) message += u": " + Utf8ToUtf16(reason.message());
  return message;
}

}  // namespace

EInOutError::EInOutError(std::u16string operation, std::u16string name, std::error_code reason)
    : Exception(InOutMessage(operation, name, reason)),
      operation_(std::move(operation)),
      name_(std::move(name)),
      reason_(reason) {}

std::u16string FormatText(std::u16string_view pattern,
                          std::initializer_list<std::u16string_view> args) {
  std::u16string result;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' &&
        next != args.end()) {
      result += *next++;
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

}  // namespace fp
