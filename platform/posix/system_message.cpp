#include "platform/system_message.h"

#include <string.h>

#include "base/unicode.h"

namespace fp {

std::u16string SystemMessage(const std::error_code& error) {
  if (!error) return {};
  // The C library's words; the program never sets a locale, so they are the
  // plain ASCII ones whatever the user's language.
  return Utf8ToUtf16(error.message());
}

std::u16string SystemMessageInEnglish(const std::error_code& error) { return SystemMessage(error); }

}  // namespace fp
