// The Win32 copy batch behind FileSystem::BeginCopy.
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace fp::win32 {

// FileSystem::BeginCopy on Win32: the copies of a batch are written into
// their temporaries, put on disk together and then renamed in job order;
// see docs/windows.md. Targets in use are waited for within files' wait
// (TargetsInUseWait, asked at each job).
std::unique_ptr<CopyBatch> BeginCopy(const FileSystem& files, CopyReportSink sink);

}  // namespace fp::win32
