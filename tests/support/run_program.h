// Running the built program and reading what it did.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace fp::test {

// The built program, which lives beside the test programs.
std::u16string ProgramPath();

// Runs the built program with args and options; returns its exit code. A
// settings folder the run creates in the local application-data folder is
// removed again (see SettingsFolderGuard).
int RunProgramUnderTest(const std::vector<std::u16string>& args, const ChildOptions& options = {});

}  // namespace fp::test
