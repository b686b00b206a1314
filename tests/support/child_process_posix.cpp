// Starting a child program on POSIX.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unicode.h"
#include "tests/support/child_process.h"
#include "tests/support/forked_child_posix.h"

namespace fp {
namespace {

// The argument vector of a program run with args, its strings kept in
// *storage; made before fork, since after it only async-signal-safe calls
// are allowed.
std::vector<char*> ArgvOf(const std::u16string& program, const std::vector<std::u16string>& args,
                          std::vector<std::string>* storage) {
  storage->push_back(Utf16ToUtf8(program));
  for (const auto& arg : args) storage->push_back(Utf16ToUtf8(arg));
  std::vector<char*> argv;
  argv.reserve(storage->size() + 1);
  for (auto& s : *storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int RunChild(const std::u16string& program, const std::vector<std::u16string>& args,
             const ChildOptions& options) {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> storage;
  std::vector<char*> argv = ArgvOf(program, args, &storage);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.environment) {
      if (entry.rfind(Utf16ToUtf8(name) + "=", 0) == 0) replaced = true;
    }
    if (!replaced) env_storage.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) {
    env_storage.push_back(Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value));
  }
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string directory = Utf16ToUtf8(options.working_directory);
  const std::string out = Utf16ToUtf8(options.stdout_file);

  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
    if (!out.empty()) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
      ::close(fd);
    } else if (options.stdout_closed) {
      ::close(STDOUT_FILENO);
    }
    // The alarm survives the exec, and its default action ends the child.
    if (options.timeout_seconds > 0) ::alarm(options.timeout_seconds);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;  // only an interrupted wait is worth repeating
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BackgroundChild::BackgroundChild(const std::u16string& program,
                                 const std::vector<std::u16string>& args) {
  std::vector<std::string> storage;
  std::vector<char*> argv = ArgvOf(program, args, &storage);
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  id_ = pid;
  started_ = true;
}

BackgroundChild::~BackgroundChild() { Stop(); }

void BackgroundChild::Stop() {
  if (!started_) return;
  started_ = false;
  const auto pid = static_cast<pid_t>(id_);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::u16string_view ExecutableSuffix() { return u""; }

// Nothing locks a file here, so no Lock is ever made.
struct HeldFile::Lock {};

HeldFile::HeldFile(const std::u16string&) {}
HeldFile::~HeldFile() = default;

}  // namespace fp
