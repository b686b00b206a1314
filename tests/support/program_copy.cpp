// A copy of the built program in a fresh folder.

#include "tests/support/program_copy.h"

#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/run_program.h"

namespace fp::test {
namespace {

// Only names the two folders; neither is created here. On POSIX an absolute home-data path is the
// one ChildLocalAppData() returns, so it becomes local.
ChildOptions AtHome(const TempDir& dir) {
  ChildOptions options;
  options.working_directory = dir.Path();
  options.environment.push_back({u"HOME", dir / u"home"});
  options.environment.push_back({u"XDG_DATA_HOME", dir / u"home-data"});
  return options;
}

}  // namespace

ProgramCopy::ProgramCopy(std::u16string_view prefix)
    : name(std::u16string(prefix) +
           Utf8ToUtf16(std::to_string(std::random_device()() % 1000000000))),
      exe(dir / (name + std::u16string(ExecutableSuffix()))) {
  // A failed copy marks the test as failed, but construction goes on: a fatal assertion cannot be
  // used in a constructor.
  EXPECT_TRUE(RealFileSystem().CopyFile(ProgramPath(), exe));
}

// The base builds dir first, and each member here needs the one before it; settings_folder,
// declared last, cleans up before dir is removed.
ProgramCopyWithHome::ProgramCopyWithHome(std::u16string_view prefix)
    : ProgramCopy(prefix),
      options(AtHome(dir)),
      local(ChildLocalAppData(options)),
      vantor(JoinPath(local, u"Vantor")),
      settings_folder(local) {}

}  // namespace fp::test
