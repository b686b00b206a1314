// Running test code in a child process of its own (POSIX).
#pragma once

// POSIX test builds only: runs test code in a child process of its own, for
// cases that change the process's identity or limits, or that may block.

#include <functional>

namespace fp {

// Runs body in a forked child and returns its exit code (128 + signal when
// it was killed). A child still running after a generous bound is killed,
// so a copy that blocks fails the test instead of hanging it.
int InChild(const std::function<int()>& body);

}  // namespace fp
