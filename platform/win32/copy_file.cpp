// The single Win32 copy: the copy steps taken one after another.

#include "platform/win32/copy_file.h"

#include "platform/win32/copy_context.h"
#include "platform/win32/copy_steps.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"

namespace fp::win32 {
CopyReport CopyFile(const std::u16string& source, const std::u16string& target, InUseWait* wait,
                    CopyProgress* progress, Naming naming) {
  CopyContext context(Closing::kAtOnce);
  context.ReportCopyProgress(progress);
  StagedCopy staged = Write(context, Prepare(context, source, target, naming), wait, {});
  if (staged.report.outcome != CopyOutcome::kPending) return staged.report;
  // The content reaches the disk before any name shows it.
  if (!FlushFileBuffers(staged.temp.handle.Get())) {
    const std::error_code error = LastError();
    Discard(&staged.temp);
    return {CopyOutcome::kFailed, error};
  }
  return Expose(staged, wait, MOVEFILE_WRITE_THROUGH);
}

}  // namespace fp::win32
