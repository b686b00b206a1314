// The program's entry: the real services and command line handed to one run.

#include "app/program.h"
#include "app/real_services.h"
#include "platform/process.h"

// The thin entry: the real services, the real command line, one run.
int main(int argc, char** argv) {
  fp::PrepareProcess();
  return fp::RunProgram(fp::RealServices(), fp::ExecutablePath(), fp::ProgramArguments(argc, argv));
}
