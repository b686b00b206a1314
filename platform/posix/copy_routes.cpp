// The kernel routes a POSIX copy's content takes.

// The kernel routes a copy's content takes: clone, copy_file_range,
// sendfile, and a read/write loop where the kernel offers none of them. A
// file with holes has only its data ranges copied, so it stays as small on
// disk as its source.

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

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

// The part of left that one call is asked to move.
size_t ChunkOf(off_t left) {
  return static_cast<uint64_t>(left) < kChunk ? static_cast<size_t>(left) : kChunk;
}

}  // namespace

std::error_code CopyEngine::State::KernelCopy(int in, dev_t in_dev, int out, dev_t out_dev,
                                              off_t size, CopyProgress* receiver, bool keep_holes) {
  const std::pair<dev_t, dev_t> devices(in_dev, out_dev);
  ProgressTally tally(receiver);
  if (features.clone && !clone_refused.count(out_dev)) {
    if (::ioctl(out, FICLONE, in) == 0) {
      ++routes->cloned;
      tally.Add(size);  // all of it at once
      return {};
    }
    if (!Refused(errno)) return Errno();
    clone_refused.insert(out_dev);
  }
  if (keep_holes) return CopyDataRanges(in, in_dev, out, out_dev, size, tally);
  off_t moved = 0;
  const size_t chunk = tally.Chunk(kChunk);
  if (features.copy_file_range && !range_refused.count(devices)) {
    for (;;) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
      if (n > 0) {
        moved += n;
        tally.Add(n);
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
      const ssize_t n = ::sendfile(out, in, nullptr, chunk);
      if (n > 0) {
        moved += n;
        tally.Add(n);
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
    tally.Add(n);
  }
  ++routes->read_write;
  return {};
}

std::error_code CopyEngine::State::CopyDataRanges(int in, dev_t in_dev, int out, dev_t out_dev,
                                                  off_t size, ProgressTally& tally) {
  bool by_kernel = true;
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    off_t end = size;
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole is left
    if (data < 0) {
      data = at;  // no map of the holes here: the rest is copied as it reads
    } else {
      end = ::lseek(in, data, SEEK_HOLE);
      if (end < 0) return Errno();
    }
    if (data >= size) break;
    if (end > size) end = size;
    tally.Add(data - at);  // a hole is copied too, by being left as it is
    if (const std::error_code error =
            CopyRange(in, in_dev, out, out_dev, data, end - data, &by_kernel, tally)) {
      return error;
    }
    at = end;
  }
  // The holes at the end count in the length too.
  if (::ftruncate(out, size) != 0) return Errno();
  if (at < size) tally.Add(size - at);
  ++(by_kernel ? routes->copy_file_range : routes->read_write);
  ++routes->sparse;
  return {};
}

std::error_code CopyEngine::State::CopyRange(int in, dev_t in_dev, int out, dev_t out_dev, off_t at,
                                             off_t length, bool* by_kernel, ProgressTally& tally) {
  const std::pair<dev_t, dev_t> devices(in_dev, out_dev);
  loff_t from = at, to = at;
  off_t left = length;
  if (features.copy_file_range && !range_refused.count(devices)) {
    while (left > 0) {
      const ssize_t n = ::copy_file_range(in, &from, out, &to, tally.Chunk(ChunkOf(left)), 0);
      if (n > 0) {
        left -= n;
        tally.Add(n);
        continue;
      }
      if (n == 0) return {};  // the source is shorter now: what it had is copied
      if (errno == EINTR) continue;
      if (!Refused(errno)) return Errno();
      if (left == length) range_refused.insert(devices);
      break;  // the loop below goes on from where this one stopped
    }
  }
  if (left > 0) *by_kernel = false;
  char buffer[64 * 1024];
  while (left > 0) {
    const size_t want = ChunkOf(left) < sizeof buffer ? ChunkOf(left) : sizeof buffer;
    const ssize_t n = Retry([&] { return ::pread(in, buffer, want, from); });
    if (n < 0) return Errno();
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = Retry(
          [&] { return ::pwrite(out, buffer + done, static_cast<size_t>(n - done), to + done); });
      if (w <= 0) return Errno(w == 0 ? EIO : errno);
      done += w;
    }
    from += n;
    to += n;
    left -= n;
    tally.Add(n);
  }
  return {};
}

}  // namespace fp
