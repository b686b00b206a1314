// The shell folders as the registry and the system know them (shfolders).
#pragma once

#include <string>

#include "platform/shell_folders.h"

namespace fp {

class Registry;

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
