// The POSIX lock between runs (flock on a lock file).

// The lock between runs: flock on a lock file, which the kernel drops with
// the last descriptor, so a run that is killed leaves no lock behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/calls.h"
#include "platform/posix/file_swap.h"
#include "platform/posix/unique_fd.h"

namespace fp::posix {
namespace {

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing it lets the lock go
};

}  // namespace

std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) {
  error.clear();
  const Native native(name);
  if (!native.ok) {
    error = Errno(EINVAL);
    return nullptr;
  }
  // Close-on-exec: a program this one starts must not hold the lock on
  // after this process ends. Non-blocking, so a FIFO put there cannot hold
  // the open; a lock file this user may only read can still be locked. A
  // link is not followed: one planted there would make the open create or
  // lock a file of its choosing.
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  UniqueFd fd(Retry([&] { return ::open(native.c_str(), O_RDWR | O_CREAT | kFlags, 0644); }));
  if (!fd && errno == EACCES)
    fd.Reset(Retry([&] { return ::open(native.c_str(), O_RDONLY | kFlags); }));
  struct stat st;
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    error = Errno();
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  // Each open has a lock of its own: a second taker in this process is
  // refused as another process is.
  if (Retry([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
    error = Errno(errno == EWOULDBLOCK ? EAGAIN : errno);
    return nullptr;
  }
  return std::make_unique<PosixFileLock>(std::move(fd));
}

}  // namespace fp::posix
