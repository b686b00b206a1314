// A settings folder of its own for each test's runs, on Windows.

#include "platform/shell_folders.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp::test {
using win32::UniqueHandle;

// A mutex every test process of this user's session opens by name. A
// thread may take it more than once, so a test that holds a guard can still
// run the program through a helper that takes one too.
struct SettingsFolderGuard::Lock {
  UniqueHandle mutex;
};

SettingsFolderGuard::SettingsFolderGuard(const std::u16string& local) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"fileplacer-tests-settings-folder"));
  // WAIT_ABANDONED: a test process died holding it; it is ours now all the
  // same.
  if (mutex && WaitForSingleObject(mutex.Get(), INFINITE) != WAIT_FAILED) {
    lock_ = std::make_unique<Lock>(Lock{std::move(mutex)});
  }
  if (local.empty()) return;
  vantor_ = JoinPath(local, u"Vantor");
  existed_before_ = Exists(vantor_);
}

SettingsFolderGuard::~SettingsFolderGuard() {
  CleanUp();
  if (lock_) ReleaseMutex(lock_->mutex.Get());
}

std::u16string ChildLocalAppData(const ChildOptions&) {
  // The child asks the same shell, which ignores the environment.
  std::u16string local = RealShellFolders().SpecialFolderPath(csidl::kLocalAppData);
  if (!local.empty() && local.back() == u'\\') local.pop_back();
  return local;
}

}  // namespace fp::test
