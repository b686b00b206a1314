// The lock that keeps two runs from applying job lists at once.

#include "transaction/run_lock.h"

#include "platform/in_use_wait.h"

namespace fp {

std::unique_ptr<FileLock> TakeRunLock(FileSystem& files, const std::u16string& name,
                                      std::error_code& error) {
  TargetWait wait(files.TargetsInUseWait(), name);
  for (;;) {
    error.clear();
    std::unique_ptr<FileLock> lock = files.TryLock(name, error);
    if (lock) {
      wait.Succeeded();
      return lock;
    }
    if (error != std::errc::resource_unavailable_try_again || !wait.PauseAfter(error)) {
      return nullptr;
    }
  }
}

}  // namespace fp
