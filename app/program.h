#pragma once

#include <string>
#include <vector>

#include "platform/services.h"

namespace fp {

// One run of the program: the start-up steps in their fixed order, the copy
// mode the arguments select, then the shutdown steps in reverse. Returns the
// process's exit code: 0, unless [COPY] ExitCodes asks for the run's
// outcome (run_report.h). Every service must be set: the
// entry hands in the real ones, tests their fakes.
int RunProgram(const Services& services, const std::u16string& executable_path,
               const std::vector<std::u16string>& args);

}  // namespace fp
