// The encoding of every text file the program reads or writes.
#pragma once

#include <string>
#include <string_view>

namespace fp {

// The encoding of every text file the program reads or writes (job list,
// result file, debug log, and what goes to standard output). On Windows that
// is the system's ANSI code page; on POSIX systems it is UTF-8, with bytes
// that do not decode carried through as escapes (see unicode.h) so that a
// file name read from a job list reaches the file system byte for byte.
// Neither direction adds or strips a byte-order mark.
std::string EncodeText(std::u16string_view text);
std::u16string DecodeText(std::string_view bytes);

}  // namespace fp
