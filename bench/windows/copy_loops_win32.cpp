// The plain copy loops the Windows benchmark times fileplacer against.

#include <windows.h>

#include "bench/windows/bench_files.h"
#include "bench/windows/copy_loops.h"
#include "platform/win32/unique_handle.h"

namespace fp::bench {
namespace {

// Flushes a copy the way a program that wants its file on disk does after
// CopyFileW: open it for writing and flush it.
bool FlushCopy(const std::wstring& name) {
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && FlushFileBuffers(file.Get());
}

}  // namespace

int RunCopyLoop(const std::wstring& list_name, Flush flush) {
  const JobList list = ReadJobList(list_name);
  int failed = 0;
  for (const Job& job : list.jobs) {
    if (!CopyFileW(job.source.c_str(), job.target.c_str(), FALSE) ||
        (flush == Flush::kToDisk && !FlushCopy(job.target))) {
      PrintErr(L"bench: the copy to " + job.target + L" failed (system error " +
               std::to_wstring(GetLastError()) + L")\n");
      ++failed;
    }
  }
  if (!WriteResult(list.result, flush)) ++failed;
  return failed == 0 ? 0 : 1;
}

}  // namespace fp::bench
