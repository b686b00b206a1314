// A test program that only runs, so its file is a running program's (Windows).

// keep_running SECONDS: a program that does nothing for SECONDS. A test
// copies it under a target's name and starts it, so the target is a running
// program's file, which Windows lets be renamed but not replaced or deleted.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) * 1000);
  return 0;
}
