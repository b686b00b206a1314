// The POSIX batch's comparison of a job's target with its source.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

namespace fp::posix {
namespace {

// Reads size bytes of fd at offset into buffer, as far as the file goes,
// and stops once enough are in; -1 on a read error.
ssize_t ReadAt(int fd, char* buffer, size_t size, size_t enough, off_t offset) {
  size_t got = 0;
  while (got < enough) {
    const ssize_t n = Retry(
        [&] { return ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got)); });
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::error_code SettleKept(int fd, const struct stat& st, const struct timespec& modified,
                           bool* changed) {
  *changed = false;
  // A copy keeps an existing target's permission bits 0777 only.
  if ((st.st_mode & 07000) != 0) {
    if (::fchmod(fd, st.st_mode & 0777) != 0) return Errno();
    *changed = true;
  }
  if (st.st_mtim.tv_sec != modified.tv_sec || st.st_mtim.tv_nsec != modified.tv_nsec) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::futimens(fd, times) != 0) return Errno();
    *changed = true;
  }
  if (*changed && ::fsync(fd) != 0) return Errno();
  return {};
}

bool KeepIdentical(const Prepared& p, CompareBuffers& buffers) {
  if (p.report.outcome != CopyOutcome::kPending || !p.target.exists) return false;
  const struct stat& from = p.source.st;
  const struct stat& to = p.target.st;
  // A copy would part a target with other names from them.
  if (from.st_size != to.st_size || to.st_nlink > 1) return false;
  // The name a link led to, which must still be no link; a FIFO put there
  // meanwhile cannot hold the open.
  const UniqueFd fd(Retry([&] {
    return ::open(p.target.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  }));
  if (!fd) return false;
  // Large enough that a read costs little next to its data, small enough
  // that a file of any size is compared in a fixed amount of memory; the
  // buffers live as long as the batch, so a small file costs no fresh
  // memory.
  constexpr uint64_t kMostChunk = uint64_t{256} * 1024;
  const auto size = static_cast<uint64_t>(from.st_size);
  const auto chunk = static_cast<size_t>(std::min(kMostChunk, std::max<uint64_t>(size, 1)));
  // One byte more for the target, so the read of its last chunk also tells
  // that it ends there: a target that grew since it was looked up is no
  // copy of the source.
  if (buffers.source.size() < chunk) buffers.source.resize(chunk);
  if (buffers.target.size() < chunk + 1) buffers.target.resize(chunk + 1);
  // The source at offsets, so the copy that may follow still reads it from
  // its start.
  for (uint64_t at = 0; at < size || at == 0;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(chunk, size - at));
    const bool last = at + want == size;
    const auto offset = static_cast<off_t>(at);
    const ssize_t got_source = ReadAt(p.source.fd.Get(), buffers.source.data(), want, want, offset);
    const ssize_t got_target = ReadAt(fd.Get(), buffers.target.data(), want + (last ? 1 : 0),
                                      std::max<size_t>(want, 1), offset);
    if (got_source < 0 || got_target < 0 || static_cast<size_t>(got_source) != want ||
        static_cast<size_t>(got_target) != want ||
        std::memcmp(buffers.source.data(), buffers.target.data(), want) != 0) {
      return false;
    }
    at += want;
    if (last) break;
  }
  // The file read must be the one looked up, still with no other name,
  // before its time and mode are changed.
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || st.st_dev != to.st_dev || st.st_ino != to.st_ino ||
      st.st_nlink > 1 || !S_ISREG(st.st_mode)) {
    return false;
  }
  bool changed = false;
  return !SettleKept(fd.Get(), st, from.st_mtim, &changed);
}

}  // namespace fp::posix
