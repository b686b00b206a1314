#pragma once

#include <string>
#include <vector>

namespace fp::test {

// What the hostile-input tests need of the system beyond plain files. Where
// the system has no such thing, the call returns false and the test skips.

// Makes a FIFO under name.
bool MakeFifo(const std::u16string& name);

// A device that reads forever: "/dev/zero" on Linux; empty where none.
std::u16string EndlessDevice();

// Whether this process runs as the superuser, and the program that runs
// another as an ordinary user (empty when there is none).
bool RunningAsRoot();
std::u16string UnprivilegedRunner();
// The arguments that make UnprivilegedRunner() run program as an ordinary
// user, followed by program itself.
std::vector<std::u16string> UnprivilegedPrefix(const std::u16string& program);
// Gives the file or folder name to the user UnprivilegedPrefix runs as, so
// that user alone may change it (a settings folder of its own); false where
// that cannot be done.
bool GiveToUnprivilegedUser(const std::u16string& name);

// Whether the system takes two names that differ only in case for one
// (Windows), so a test knows which spelling names which file.
bool NamesIgnoreCase();

}  // namespace fp::test
