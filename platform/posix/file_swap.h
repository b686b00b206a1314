// The POSIX services for a transaction over many files.
#pragma once

// The POSIX file system's services for a transaction over many files:
// identities, the targets copies write, renames and swaps whose effect is
// made durable by one sync of their file system, and the lock between runs. See the
// FileSystem methods of the same names for their contracts. POSIX builds
// only.

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace fp::posix {

std::error_code IdentityOf(const std::u16string& name, FileId* id);
std::error_code ResolveTarget(const std::u16string& target, std::u16string* resolved);
// What FindTargetEntry found out on the way, by native name, for a copy
// that follows at once (CopyEngine::State::NoteLookedUp): the final file
// (lstat; under the name given too when no link was followed) and its
// folder (stat). Names are empty where nothing was found.
struct LookedUp {
  std::string file;
  std::string given;
  struct stat file_st = {};
  std::string folder;
  struct stat folder_st = {};
};
std::error_code FindTargetEntry(const std::u16string& target, TargetEntry* entry,
                                LookedUp* looked_up = nullptr);
std::error_code DeleteFileIfSame(const std::u16string& name, const FileId& id);
std::error_code RenameFile(const std::u16string& source, const std::u16string& target);
std::error_code ExchangeFiles(const std::u16string& a, const std::u16string& b);
std::error_code PlaceStaged(const std::u16string& stage, const std::u16string& target,
                            FileSystem::Placing placing);
std::error_code LinkFile(const std::u16string& existing, const std::u16string& link);
// sync_file_system syncs the file system of an open file: the folder, or
// where that may not be opened, the file name itself.
std::error_code SyncNames(const std::u16string& name,
                          const std::function<std::error_code(int fd)>& sync_file_system);
std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error);
std::error_code CheckPrivateFolder(const std::u16string& folder);
std::error_code ListNames(const std::u16string& folder, std::u16string_view prefix,
                          std::vector<std::u16string>* leaves);

// name (native) made full against the current folder; false with errno set
// when the current folder has no name (it was removed).
bool MakeFull(std::string* name);

}  // namespace fp::posix
