#include "tests/support/system_oddities.h"

namespace fp::test {

// Windows has no FIFOs in the file system and no device that a plain name
// reaches the way /dev/zero does; those tests skip.
bool MakeFifo(const std::u16string&) { return false; }

std::u16string EndlessDevice() { return u""; }

bool RunningAsRoot() { return false; }

std::u16string UnprivilegedRunner() { return u""; }

std::vector<std::u16string> UnprivilegedPrefix(const std::u16string& program) { return {program}; }

bool GiveToUnprivilegedUser(const std::u16string& /*name*/) { return false; }

bool NamesIgnoreCase() { return true; }

}  // namespace fp::test
