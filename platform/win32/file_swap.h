// The Win32 services for a transaction over many files.
#pragma once

// The Win32 file system's services for a transaction over many files:
// identities, the targets copies write, staged copies, renames without
// write-through, the flush that makes them durable, and the lock between
// runs. See the FileSystem methods of the same names for their contracts
// and docs/windows.md for what Windows gives of them. Windows only.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace fp {
class InUseWait;
}  // namespace fp

namespace fp::win32 {

std::error_code IdentityOf(const std::u16string& name, FileId* id);
std::error_code ResolveTarget(const std::u16string& target, std::u16string* resolved);
std::error_code FindTargetEntry(const std::u16string& target, TargetEntry* entry);
// What it writes is told to progress (null: nobody).
CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                     const std::u16string& like, CopyProgress* progress);
// A target (or source) in use is waited for within wait's budget (wait may
// be null: one try).
std::error_code RenameFile(const std::u16string& source, const std::u16string& target,
                           InUseWait* wait);
// FileSystem::PlaceStaged onto a free name (Windows has no swap).
std::error_code PlaceStaged(const std::u16string& stage, const std::u16string& target,
                            InUseWait* wait);
std::error_code LinkFile(const std::u16string& existing, const std::u16string& link);
std::error_code SyncNames(const std::u16string& name);
std::error_code ListNames(const std::u16string& folder, std::u16string_view prefix,
                          std::vector<std::u16string>* leaves);
std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error);

}  // namespace fp::win32
