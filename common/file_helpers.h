// File helpers of the product's design: CopyFileChecked, DirExists, ForceDirs.
#pragma once

#include <string>
#include <string_view>

#include "base/path_split.h"

namespace fp {

class FileSystem;

// Copies source onto target, replacing an existing target, with the
// guarantees of FileSystem::CopyFile. True only when the target holds the
// copy. A source and target that are the same file (by identity, whatever
// the spelling) are left alone and give false, since copying a file onto
// itself can only destroy it. Never throws.
bool CopyFileChecked(FileSystem& files, const std::u16string& source, const std::u16string& target);

// Whether the directory exists (links followed).
bool DirExists(FileSystem& files, const std::u16string& name);

// Creates the directory and every missing parent; reports nothing, so
// callers test with DirExists afterwards.
void ForceDirs(FileSystem& files, const std::u16string& name);

// name split at the last of the system's own delimiters (PathDelimiters()):
// on Windows "C:\App\Setup.exe" gives the folder "C:\App\" and the name
// "Setup.exe", and "C:a.txt" gives "C:" and "a.txt"; a name without a
// delimiter is all name.
PathParts SplitPath(std::u16string_view name);

// The file-name part of name (after the last delimiter) without its
// extension. The extension is the text from the last "." to the end, when
// that "." lies in the file-name part; the part is cut before the first
// occurrence of that text, so "a.exe.exe" gives "a". Delimiters default to
// the system's own (PathDelimiters()).
std::u16string FileNameNoExt(std::u16string_view name);
std::u16string FileNameNoExt(std::u16string_view name, std::u16string_view delimiters);

// The directory part of name (up to and including the last delimiter)
// followed by FileNameNoExt(name).
std::u16string PathNoExt(std::u16string_view name);
std::u16string PathNoExt(std::u16string_view name, std::u16string_view delimiters);

}  // namespace fp
