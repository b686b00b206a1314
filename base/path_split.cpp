// Splitting a path at its last delimiter.

#include "base/path_split.h"

namespace fp {

PathParts SplitPath(std::u16string_view path, std::u16string_view delimiters) {
  const size_t last = path.find_last_of(delimiters);
  const size_t name_start = last == std::u16string_view::npos ? 0 : last + 1;
  return {path.substr(0, name_start), path.substr(name_start)};
}

}  // namespace fp
