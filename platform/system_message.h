#pragma once

#include <string>
#include <system_error>

namespace fp {

// The system's own words for error, as a person reads them in a log:
// strerror on POSIX systems, FormatMessageW on Windows (in the user's
// language), without a trailing line break or full stop. Errors of the
// generic category (std::errc values the program sets itself) read as the C
// library words them. Empty for no error.
std::u16string SystemMessage(const std::error_code& error);

// The same words in English where the system has them, whatever the user's
// language, for a record a program reads: POSIX as SystemMessage; Windows
// asks FormatMessageW for US English and falls back to SystemMessage where
// that language's messages are not installed.
std::u16string SystemMessageInEnglish(const std::error_code& error);

}  // namespace fp
