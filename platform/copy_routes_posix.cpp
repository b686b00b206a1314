// The kernel routes a copy's content takes: clone, copy_file_range,
// sendfile, and a read/write loop where the kernel offers none of them.

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/copy_engine_posix_internal.h"
#include "platform/posix_calls.h"

namespace fp {
namespace {

using posix::Errno;
using posix::Retry;

// Errors by which a kernel or file system says it does not offer a way of
// copying (rather than that the copy went wrong).
bool Refused(int error) {
  return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
         error == ENOSYS || error == EPERM || error == EBADF;
}

// How much one kernel copy call is asked to move; the kernel caps it anyway.
constexpr size_t kChunk = size_t{1} << 30;

}  // namespace

std::error_code CopyEngine::State::KernelCopy(int in, dev_t in_dev, int out, dev_t out_dev,
                                              off_t size) {
  const std::pair<dev_t, dev_t> devices(in_dev, out_dev);
  if (features.clone && !clone_refused.count(out_dev)) {
    if (::ioctl(out, FICLONE, in) == 0) {
      ++routes->cloned;
      return {};
    }
    if (!Refused(errno)) return Errno();
    clone_refused.insert(out_dev);
  }
  off_t moved = 0;
  if (features.copy_file_range && !range_refused.count(devices)) {
    for (;;) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n > 0) {
        moved += n;
        // The size read at the open is the copy's snapshot: asking once
        // more only to hear "end" would cost a call per file.
        if (moved < size) continue;
      }
      if (n >= 0 && (moved > 0 || size > 0)) {
        ++routes->copy_file_range;
        return {};
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (!Refused(errno)) return Errno();
      if (!moved) range_refused.insert(devices);
      break;  // the routes below go on from where this one stopped
    }
  }
  if (features.sendfile && !sendfile_refused.count(devices)) {
    for (;;) {
      const ssize_t n = ::sendfile(out, in, nullptr, kChunk);
      if (n > 0) {
        moved += n;
        continue;
      }
      if (n == 0) {
        ++routes->sendfile;
        return {};
      }
      if (errno == EINTR) continue;
      if (!Refused(errno)) return Errno();
      if (!moved) sendfile_refused.insert(devices);
      break;
    }
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(in, buffer, sizeof buffer); });
    if (n < 0) return Errno();
    if (n == 0) break;
    if (!posix::WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return Errno();
  }
  ++routes->read_write;
  return {};
}

}  // namespace fp
