// The lock that keeps two runs from applying job lists at once.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace fp {

// Takes the lock file name that keeps two runs from applying (or finishing)
// job lists at once. While another run holds it, it is tried again with a
// growing pause within the run's wait budget (files.TargetsInUseWait(); no
// budget, one try). nullptr with error when it could not be had:
// resource_unavailable_try_again when the other run still held it.
std::unique_ptr<FileLock> TakeRunLock(FileSystem& files, const std::u16string& name,
                                      std::error_code& error);

}  // namespace fp
