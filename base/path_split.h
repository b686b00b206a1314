// Splitting a path at its last delimiter.
#pragma once

#include <string_view>

namespace fp {

// A path split at its last delimiter. folder runs up to and including that
// delimiter (empty when there is none); name is the rest (empty when the
// path ends in a delimiter). folder + name is always the whole path.
struct PathParts {
  std::u16string_view folder;
  std::u16string_view name;
};

// The one place a path is cut into folder and name; delimiters are the
// characters that end a folder (the system's own are PathDelimiters() in
// platform/file_system.h, and common/file_helpers.h splits by them). The
// parts view path, so they live as long as it does.
PathParts SplitPath(std::u16string_view path, std::u16string_view delimiters);

}  // namespace fp
