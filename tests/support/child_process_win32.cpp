#include <windows.h>

#include "tests/support/child_process.h"

namespace fp {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Quotes every argument: the program splits its command line at blanks
// outside quotes and drops the quotes, and an empty pair vanishes.
std::u16string CommandLine(const std::u16string& program, const std::vector<std::u16string>& args) {
  std::u16string line = u"\"" + program + u"\"";
  for (const auto& arg : args) line += u" \"" + arg + u"\"";
  return line;
}

// Our environment with the overrides applied, as a block for CreateProcessW.
std::u16string EnvironmentBlock(const ChildOptions& options) {
  std::u16string block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
    const std::u16string entry(reinterpret_cast<const char16_t*>(e));
    bool replaced = false;
    for (const auto& [name, value] : options.environment) {
      const std::u16string prefix = name + u"=";
      if (CompareStringOrdinal(reinterpret_cast<const wchar_t*>(entry.c_str()),
                               static_cast<int>(prefix.size()), W(prefix),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
        replaced = true;
      }
    }
    if (!replaced) block += entry + u'\0';
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : options.environment) block += name + u"=" + value + u'\0';
  block += u'\0';
  return block;
}

}  // namespace

int RunChild(const std::u16string& program, const std::vector<std::u16string>& args,
             const ChildOptions& options) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE out = nullptr;
  if (!options.stdout_file.empty() || options.stdout_closed) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!options.stdout_file.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      out = CreateFileW(W(options.stdout_file), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out == INVALID_HANDLE_VALUE) return -1;
    }
    startup.hStdOutput = out;
  }
  std::u16string line = CommandLine(program, args);
  std::u16string environment = EnvironmentBlock(options);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(W(program), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                     options.working_directory.empty() ? nullptr : W(options.working_directory),
                     &startup, &process);
  if (out) CloseHandle(out);
  if (!started) return -1;
  const DWORD limit = options.timeout_seconds > 0 ? options.timeout_seconds * 1000 : INFINITE;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok ? static_cast<int>(code) : -1;
}

std::u16string_view ExecutableSuffix() { return u".exe"; }

HeldFile::HeldFile(const std::u16string& name) {
  // Share reading only: neither delete nor write is possible while held.
  const HANDLE handle = CreateFileW(W(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = handle;
}

HeldFile::~HeldFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace fp
