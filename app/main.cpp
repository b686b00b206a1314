#include "app/program.h"
#include "platform/process.h"
#include "platform/services.h"

// The thin entry: the real services, the real command line, one run.
int main(int argc, char** argv) {
  fp::PrepareProcess();
  return fp::RunProgram(fp::RealServices(), fp::ExecutablePath(), fp::ProgramArguments(argc, argv));
}
