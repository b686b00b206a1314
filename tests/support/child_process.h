// Starting a child program the way an installer would.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fp {

// How a child program is started; tests use it to run the built program the
// way an installer would.
struct ChildOptions {
  // The child's current directory; empty keeps ours.
  std::u16string working_directory;
  // A file that receives the child's standard output; empty leaves it as
  // ours, unless stdout_closed is set.
  std::u16string stdout_file;
  // Start the child with no standard output at all.
  bool stdout_closed = false;
  // When not 0, a child still running after this many seconds is killed
  // (and RunChild gives -1), so a program that hangs fails its test rather
  // than holding it.
  unsigned timeout_seconds = 0;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::u16string, std::u16string>> environment;
};

// Starts program with args (each passed as one argument: on Windows quoted
// into a command line, an empty one as ""), waits for it and returns its
// exit code, or -1 when it could not be started or did not end normally.
int RunChild(const std::u16string& program, const std::vector<std::u16string>& args,
             const ChildOptions& options = {});

// A program started with args and left running; it is killed (and waited
// for) at Stop() or when the object goes, unless it ended by itself.
class BackgroundChild {
 public:
  BackgroundChild(const std::u16string& program, const std::vector<std::u16string>& args);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;
  bool Started() const { return started_; }
  void Stop();

 private:
  // The system's handle or id of the child.
  long long id_ = 0;
  bool started_ = false;
};

// The file-name ending of executables on this system: ".exe" or "".
std::u16string_view ExecutableSuffix();

// Holds a file open for writing without letting others delete or write it,
// the way a running program holds its own files on Windows. Where the
// system has no such lock, Held() is false and nothing is held.
class HeldFile {
 public:
  explicit HeldFile(const std::u16string& name);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Held() const { return lock_ != nullptr; }

 private:
  // The system's hold on the file; none where nothing is held.
  struct Lock;
  std::unique_ptr<Lock> lock_;
};

}  // namespace fp
