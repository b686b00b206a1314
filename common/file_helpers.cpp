// File helpers of the product's design: CopyFileChecked, DirExists, ForceDirs.

#include "common/file_helpers.h"

#include "platform/file_system.h"

namespace fp {

// Reduces the file system's result to a bool, so the reason for a failure is lost here.
bool CopyFileChecked(FileSystem& files, const std::u16string& source,
                     const std::u16string& target) {
  // The file system's copy refuses a source and target that are one file.
  return files.CopyFile(source, target).ok();
}

bool DirExists(FileSystem& files, const std::u16string& name) { return files.DirExists(name); }

void ForceDirs(FileSystem& files, const std::u16string& name) { files.ForceDirectories(name); }

PathParts SplitPath(std::u16string_view name) { return SplitPath(name, PathDelimiters()); }

std::u16string FileNameNoExt(std::u16string_view name) {
  return FileNameNoExt(name, PathDelimiters());
}

std::u16string FileNameNoExt(std::u16string_view name, std::u16string_view delimiters) {
  // Only the name part is searched, so with "\" as a delimiter the dot in "C:\v1.2\setup" starts
  // no extension and "setup" comes back whole.
  const std::u16string_view file_part = SplitPath(name, delimiters).name;
  const size_t dot = file_part.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::u16string(file_part);
  const std::u16string_view extension = file_part.substr(dot);
  // The extension keeps its dot and is taken from file_part itself, so find always has a match. It
  // matches text, not a whole extension: "x.tar.t" is cut at the first ".t" and gives "x", and
  // ".ini" gives an empty name.
  return std::u16string(file_part.substr(0, file_part.find(extension)));
}

std::u16string PathNoExt(std::u16string_view name) { return PathNoExt(name, PathDelimiters()); }

std::u16string PathNoExt(std::u16string_view name, std::u16string_view delimiters) {
  // Both calls need the same delimiters, or folder and name would be cut at different places.
  return std::u16string(SplitPath(name, delimiters).folder) + FileNameNoExt(name, delimiters);
}

}  // namespace fp
