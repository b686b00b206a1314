#pragma once

#include <string>

namespace fp {

class Registry;
class ShellFolders;

// Shell folder identifiers (the shell's CSIDL numbers) the lookup can also
// answer from the registry. The names are those of the system's shell
// headers, so this header and <shlobj.h> do not go into one source file.
constexpr int CSIDL_PERSONAL = 0x0C;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
constexpr int CSIDL_WINDOWS = 0x24;
constexpr int CSIDL_SYSTEM = 0x25;
constexpr int CSIDL_PROGRAM_FILES = 0x26;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;

// The directory of the shell folder csidl, without a trailing separator;
// empty when nothing knows it. The shell is asked first. When it has no
// answer, the places where older systems kept the same paths are tried in a
// fixed order, each only for its own identifiers: the current user's
// shell-folders key (documents, application data, local application data,
// and, only when that key opens, the Windows and system directories), the
// machine's CurrentVersion key (program files, common files) and the
// machine's shell-folders key (common application data). Keys are opened
// with full access and never created; one that does not open is skipped.
// A registry value of a non-text type raises ERegistryException, after every
// key opened so far has been closed.
std::u16string GetSpecialFolder(ShellFolders& shell, Registry& registry, int csidl);

}  // namespace fp
