// Starting a child program on Windows.

#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/unique_owners.h"
#include "platform/win32/wide_text.h"
#include "tests/support/child_process.h"

namespace fp {
using win32::FromW;
using win32::UniqueEnvironmentStrings;
using win32::UniqueHandle;
using win32::W;

namespace {

// Quotes every argument: the program splits its command line at blanks
// outside quotes and drops the quotes, and an empty pair vanishes.
std::u16string CommandLine(const std::u16string& program, const std::vector<std::u16string>& args) {
  // For the program a.exe with the arguments x and an empty text, the line is "a.exe" "x" "".
  std::u16string line = u"\"" + program + u"\"";
  for (const auto& arg : args) line += u" \"" + arg + u"\"";
  return line;
}

// Our environment with the overrides applied, as a block for CreateProcessW.
std::u16string EnvironmentBlock(const ChildOptions& options) {
  // The block is a run of name=value texts, each ended by a null, with one more null after the
  // last. With A=1 inherited and B=2 set, it is A=1, null, B=2, null, null.
  std::u16string block;
  const UniqueEnvironmentStrings current(GetEnvironmentStringsW());
  // Each step skips one entry and its null; an empty entry marks the end. The null check covers
  // the case where the system gave no environment.
  for (const wchar_t* e = current.get(); e != nullptr && *e; e += wcslen(e) + 1) {
    const std::u16string entry = FromW(e);
    bool replaced = false;
    for (const auto& [name, value] : options.environment) {
      // The equals sign is part of the prefix, so an override of PATH does not also drop PATHEXT.
      // Case is ignored, as Windows does for variable names.
      const std::u16string prefix = name + u"=";
      if (CompareStringOrdinal(W(entry), static_cast<int>(prefix.size()), W(prefix),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
        replaced = true;
      }
    }
    if (!replaced) block += entry + u'\0';
  }
  // The overrides are added after the inherited entries with the same names were left out, so a
  // replaced variable does not appear with its old value as well.
  for (const auto& [name, value] : options.environment) {
    block += name;
    block += u'=';
    block += value;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

}  // namespace

int RunChild(const std::u16string& program, const std::vector<std::u16string>& args,
             const ChildOptions& options) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  UniqueHandle out;
  if (!options.stdout_file.empty() || options.stdout_closed) {
    // With this flag the child takes all three standard handles from startup, so input and error
    // must be filled in with ours even though only the output changes.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!options.stdout_file.empty()) {
      // The file handle must be marked inheritable, and CreateProcessW must be told to inherit;
      // without either, the child could not write to it.
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      out.Reset(CreateFileW(W(options.stdout_file), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!out) return -1;
    }
    // When only stdout_closed is set, out is still empty here, and so the child starts without an
    // output. If both options are set, the file wins.
    startup.hStdOutput = out.Get();
  }
  // CreateProcessW may write into the command line it is given, so the line needs a modifiable
  // string of its own.
  std::u16string line = CommandLine(program, args);
  std::u16string environment = EnvironmentBlock(options);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(W(program), W(line), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                     options.working_directory.empty() ? nullptr : W(options.working_directory),
                     &startup, &process);
  // Our copy of the child's standard output goes now: the child has its own.
  out.Reset();
  if (!started) return -1;
  // Both handles are owned from here on and get closed on every way out.
  const UniqueHandle child(process.hProcess);
  const UniqueHandle thread(process.hThread);
  // The option is in seconds and the wait in milliseconds, so 5 becomes 5000; 0 means to wait
  // without limit.
  const DWORD limit = options.timeout_seconds > 0 ? options.timeout_seconds * 1000 : INFINITE;
  if (WaitForSingleObject(child.Get(), limit) == WAIT_TIMEOUT) {
    // The exit code 0xFFFFFFFF turns into -1 in the cast below, which is the result promised for a
    // child that ran out of time. Termination only begins with this call, so the second wait is
    // needed before the exit code is read.
    TerminateProcess(child.Get(), 0xFFFFFFFF);
    WaitForSingleObject(child.Get(), INFINITE);
  }
  DWORD code = 0;
  return GetExitCodeProcess(child.Get(), &code) ? static_cast<int>(code) : -1;
}

BackgroundChild::BackgroundChild(const std::u16string& program,
                                 const std::vector<std::u16string>& args) {
  std::u16string line = CommandLine(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // On failure started_ stays false, so Stop() and the destructor have nothing to do. The child
  // inherits no handles and gets our environment and current directory.
  if (!CreateProcessW(W(program), W(line), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return;
  }
  // Only the process handle is needed later. It stays open in id_ until Stop() takes it over and
  // closes it.
  CloseHandle(process.hThread);
  id_ = reinterpret_cast<long long>(process.hProcess);
  started_ = true;
}

BackgroundChild::~BackgroundChild() { Stop(); }

void BackgroundChild::Stop() {
  if (!started_) return;
  // The flag is cleared first, so the destructor after an explicit Stop() does not close the same
  // handle twice.
  started_ = false;
  // The handle is kept as the integer id the platform-neutral class holds.
  const UniqueHandle process(reinterpret_cast<HANDLE>(id_));  // NOLINT(performance-no-int-to-ptr)
  TerminateProcess(process.Get(), 0);
  // TerminateProcess returns before the child is gone, so the wait makes sure it has ended when
  // Stop() returns. For a child that ended by itself, the wait returns at once.
  WaitForSingleObject(process.Get(), INFINITE);
}

std::u16string_view ExecutableSuffix() { return u".exe"; }

// The open handle is the whole hold: closing it, when the Lock is destroyed, lets others write and
// delete the file again.
struct HeldFile::Lock {
  UniqueHandle file;
};

HeldFile::HeldFile(const std::u16string& name) {
  // Share reading only: neither delete nor write is possible while held.
  UniqueHandle file(CreateFileW(W(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // If the file cannot be opened, lock_ stays empty and Held() gives false; no error is raised.
  if (file) lock_ = std::make_unique<Lock>(Lock{std::move(file)});
}

// The destructor is defined here because unique_ptr can delete a Lock only where the type is
// complete.
HeldFile::~HeldFile() = default;

}  // namespace fp
