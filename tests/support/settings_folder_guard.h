// A settings folder of its own for each test's runs of the program.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace fp::test {

// The folder "Vantor" a run of the built program creates in the local
// application-data folder when no settings file lies beside the program.
// Where the tests can point the program at a folder of their own (POSIX
// systems: XDG_DATA_HOME) it goes with the test's temporary folder. On
// Windows the shell answers from the user's profile whatever the child's
// environment says (Wine too: the prefix decides), so runs use the real
// folder, and this guard cleans up after them: when it goes, it removes the
// Vantor folder if there was none when it came and nothing is left in it.
// While one guard lives, a guard in any other test process waits, so no
// test's clean-up takes the folder from under another test's runs.
class SettingsFolderGuard {
 public:
  // local: the local application-data folder the program uses.
  explicit SettingsFolderGuard(const std::u16string& local);
  ~SettingsFolderGuard();
  SettingsFolderGuard(const SettingsFolderGuard&) = delete;
  SettingsFolderGuard& operator=(const SettingsFolderGuard&) = delete;

  const std::u16string& Vantor() const { return vantor_; }
  bool ExistedBefore() const { return existed_before_; }

  // Removes the Vantor folder now if it was not there before and is empty;
  // the destructor does this too.
  void CleanUp();

 private:
  // Held from construction to destruction; keeps other guards waiting.
  struct Lock;
  std::unique_ptr<Lock> lock_;
  std::u16string vantor_;
  bool existed_before_ = false;
};

// The local application-data folder a child started with options sees.
std::u16string ChildLocalAppData(const ChildOptions& options);

}  // namespace fp::test
