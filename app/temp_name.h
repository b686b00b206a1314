// The single-file replace's temporary name beside its target (TARGET.tmp).
#pragma once

#include <string>

namespace fp {

// The name beside target under which the single-file replace puts its copy:
// target followed by ".tmp". Where that would make the file's own name
// longer than the file system takes, the name is cut (at a character's end)
// so that it and ".tmp" fit.
std::u16string TempNameFor(const std::u16string& target);

}  // namespace fp
