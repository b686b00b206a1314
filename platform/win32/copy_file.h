#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace fp {
class InUseWait;
}  // namespace fp

namespace fp::win32 {

// FileSystem::CopyFile on Win32; see docs/windows.md for the route a copy
// takes and what it keeps of the target. A target in use is waited for
// within wait's budget (wait may be null: one try). With new_name,
// FileSystem::CopyToNewFile: the target name is never followed and must be
// free.
CopyReport CopyFile(const std::u16string& source, const std::u16string& target, InUseWait* wait,
                    bool new_name = false);

// FileSystem::BeginCopy on Win32: the copies of a batch are written into
// their temporaries, put on disk together and then renamed in job order;
// see docs/windows.md. Targets in use are waited for within files' wait
// (TargetsInUseWait, asked at each job).
std::unique_ptr<CopyBatch> BeginCopy(const FileSystem& files, CopyReportSink sink);

}  // namespace fp::win32
