#include "platform/copy_engine_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "platform/in_use_wait.h"
#include "platform/posix_calls.h"
#include "platform/unique_fd.h"

namespace fp {
namespace {

using posix::FolderOf;
using posix::LeafOf;
using posix::Retry;

std::error_code Errno(int error = errno) { return std::error_code(error, std::system_category()); }

// The name as the system takes it; false when it holds a NUL, which would
// cut it short and name another file.
bool ToNative(const std::u16string& name, std::string* native) {
  if (name.find(u'\0') != std::u16string::npos) return false;
  *native = Utf16ToUtf8(name);
  return true;
}

// Errors by which a kernel or file system says it does not offer a way of
// copying (rather than that the copy went wrong).
bool Refused(int error) {
  return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
         error == ENOSYS || error == EPERM || error == EBADF;
}

// How much one kernel copy call is asked to move; the kernel caps it anyway.
constexpr size_t kChunk = size_t{1} << 30;

// A source opened for copying, and what it was when opened.
struct Source {
  UniqueFd fd;
  struct stat st = {};
};

// The file a target name finally denotes.
struct Target {
  std::string folder;  // its folder
  std::string leaf;    // its name in that folder
  bool exists = false;
  struct stat st = {};  // when it exists
};

// Opens a regular file for reading so that the open itself cannot block: a
// FIFO or device is refused before it is opened, and again after, should
// the name have changed in between.
CopyReport OpenSource(const std::string& name, Source* source) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return {CopyOutcome::kSourceUnusable, Errno()};
  if (!S_ISREG(st.st_mode)) {
    return {CopyOutcome::kSourceUnusable, Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  }
  UniqueFd fd(
      Retry([&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!fd) return {CopyOutcome::kSourceUnusable, Errno()};
  if (::fstat(fd.Get(), &source->st) != 0) return {CopyOutcome::kSourceUnusable, Errno()};
  if (!S_ISREG(source->st.st_mode)) return {CopyOutcome::kSourceUnusable, Errno(EINVAL)};
  // O_NONBLOCK served the open only; no other status flag was set.
  ::fcntl(fd.Get(), F_SETFL, 0);
  source->fd = std::move(fd);
  return {CopyOutcome::kPending, {}};
}

// Reads a link's text; false with errno set when that fails.
bool ReadLink(const std::string& name, size_t hint, std::string* text) {
  size_t size = hint > 0 ? hint + 1 : 256;
  for (;;) {
    text->resize(size);
    const ssize_t n = ::readlink(name.c_str(), text->data(), size);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < size) {
      text->resize(static_cast<size_t>(n));
      return true;
    }
    size *= 2;
  }
}

// Follows links from name to the file they finally name, as the system's
// copy writes through a link: that file is replaced and the links stay. A
// link naming nothing is refused, as is anything that is not a regular
// file.
CopyReport ResolveTarget(std::string name, Target* target) {
  if (name.empty()) return {CopyOutcome::kTargetUnusable, Errno(ENOENT)};
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
      const int error = errno;
      // A missing name is a new target, unless a link led here.
      if (error != ENOENT || hops > 0) return {CopyOutcome::kTargetUnusable, Errno(error)};
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      if (hops >= 40) return {CopyOutcome::kTargetUnusable, Errno(ELOOP)};
      if (!ReadLink(name, static_cast<size_t>(st.st_size), &text)) {
        return {CopyOutcome::kTargetUnusable, Errno()};
      }
      if (text.empty()) return {CopyOutcome::kTargetUnusable, Errno(ENOENT)};
      name = text[0] == '/' ? text : FolderOf(name) + "/" + text;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      return {CopyOutcome::kTargetUnusable, Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    }
    target->exists = true;
    target->st = st;
    break;
  }
  target->folder = FolderOf(name);
  target->leaf = LeafOf(name);
  if (target->leaf.empty()) return {CopyOutcome::kTargetUnusable, Errno(EISDIR)};
  return {CopyOutcome::kPending, {}};
}

// A target's folder, open so files can be made in it, and its identity.
struct Folder {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens a folder; one that may be searched but not read is opened for
// naming only. Null with errno set on failure.
std::shared_ptr<Folder> OpenFolder(const std::string& name) {
  auto folder = std::make_shared<Folder>();
  folder->fd.Reset(Retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder->fd && errno == EACCES) {
    folder->fd.Reset(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  struct stat st;
  if (!folder->fd || ::fstat(folder->fd.Get(), &st) != 0) return nullptr;
  folder->device = st.st_dev;
  folder->inode = st.st_ino;
  return folder;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = Retry([&] { return ::write(fd, data, size); });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct CopyEngine::State {
  KernelFeatures features;
  CopyRoutes own_routes;
  CopyRoutes* routes = &own_routes;
  // Where a kernel route was refused once, it is not tried again: by target
  // device for cloning, by source and target device for the other two.
  std::set<dev_t> clone_refused;
  std::set<std::pair<dev_t, dev_t>> range_refused;
  std::set<std::pair<dev_t, dev_t>> sendfile_refused;
  unsigned counter = 0;
  unsigned pid = 0;
  // The run's wait for targets in use; none: one try.
  InUseWait* in_use = nullptr;

  // Copies the rest of in to out inside the kernel where it can: clone,
  // copy_file_range, sendfile, and a read/write loop only where all refuse.
  // size is what the source said its size was; 0 may also mean a file whose
  // size the system does not know (procfs), so only the end of a read
  // counts then.
  std::error_code KernelCopy(int in, dev_t in_dev, int out, dev_t out_dev, off_t size);
  // A fresh name for a temporary in a folder; hidden, and short enough
  // wherever the target's own name fits.
  std::string TemporaryName();
  // Gives the unnamed temporary out the name leaf in folder; EEXIST when
  // the name is taken.
  std::error_code Link(int out, int folder, const std::string& leaf);
};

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
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return Errno();
  }
  ++routes->read_write;
  return {};
}

std::string CopyEngine::State::TemporaryName() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[48];
  if (pid == 0) pid = static_cast<unsigned>(::getpid());
  std::snprintf(name, sizeof name, ".fileplacer-%x-%x%lx", pid, counter++,
                static_cast<unsigned long>(now.tv_nsec) & 0xfffffUL);
  return name;
}

std::error_code CopyEngine::State::Link(int out, int folder, const std::string& leaf) {
  if (!features.link_tmpfile) return Errno(EXDEV);
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", out);
  if (::linkat(AT_FDCWD, path, folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  const int error = errno;
  // Without /proc, a process that may read any folder can still link the
  // descriptor itself.
  if (error == ENOENT && ::linkat(out, "", folder, leaf.c_str(), AT_EMPTY_PATH) == 0) return {};
  return Errno(error);
}

namespace {

// One copy written beside its target and waiting to take its place.
struct Staged {
  CopyReport report;  // kPending while it waits
  UniqueFd out;       // the temporary (or, in place, the target itself)
  std::shared_ptr<Folder> folder;
  std::string leaf;       // the target's name in folder
  std::string temp_leaf;  // the temporary's name, when it has one
  bool exists = false;    // the target existed when the copy was staged
  bool in_place = false;  // written over the target: nothing left to expose
  dev_t device = 0;       // the target's file system
};

// Errors by which the creation of a temporary says the file system has no
// unnamed temporaries.
bool NoTmpfile(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Creates a named temporary in folder; false with errno set.
bool CreateNamedTemporary(CopyEngine::State& engine, int folder, int flags, Staged* staged) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    staged->temp_leaf = engine.TemporaryName();
    staged->out.Reset(Retry([&] {
      return ::openat(folder, staged->temp_leaf.c_str(),
                      flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (staged->out) return true;
    if (errno != EEXIST) break;
  }
  staged->temp_leaf.clear();
  return false;
}

// The attributes a copy carries: the permission bits 0777 only (never
// set-ID or sticky) and the times.
struct Attributes {
  mode_t mode = 0;
  struct timespec times[2] = {};
};

Attributes AttributesOf(const struct stat& st) {
  Attributes a;
  a.mode = st.st_mode & 0777;
  a.times[0] = st.st_atim;
  a.times[1] = st.st_mtim;
  return a;
}

// Sets them on a copy; the process's umask does not apply. A file system
// that keeps no such things does not fail the copy.
void CarryAttributes(int fd, const Attributes& attributes) {
  ::fchmod(fd, attributes.mode);
  ::futimens(fd, attributes.times);
}

// Writes the content of source into a temporary beside target (or, only
// where no file may be created there, over the target itself).
CopyReport WriteTemporary(CopyEngine::State& engine, Source& source, const Target& target,
                          std::shared_ptr<Folder> folder, Staged* staged) {
  staged->folder = std::move(folder);
  staged->leaf = target.leaf;
  staged->exists = target.exists;
  const Attributes attributes = AttributesOf(source.st);
  const int dir = staged->folder->fd.Get();
  staged->device = staged->folder->device;
  int error = EOPNOTSUPP;
  if (engine.features.tmpfile) {
    staged->out.Reset(
        Retry([&] { return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    error = errno;
  }
  if (!staged->out && NoTmpfile(error) && CreateNamedTemporary(engine, dir, O_RDWR, staged)) {
    ++engine.routes->named_temporary;
  } else if (staged->out) {
    ++engine.routes->unnamed_temporary;
  } else {
    if (!staged->out && NoTmpfile(error)) error = errno;
    if ((error != EACCES && error != EPERM) || !target.exists) {
      return {CopyOutcome::kFailed, Errno(error)};
    }
    // No file may be made beside the target, but the target itself may be
    // writable: overwrite it where it lies. Not crash-safe, so only here. A
    // running program's file refuses that until the program ends, which may
    // be in a moment: it is waited for within the run's budget.
    TargetWait waiting(engine.in_use, Utf8ToUtf16(target.folder + "/" + target.leaf));
    for (;;) {
      staged->out.Reset(Retry([&] {
        return ::openat(dir, target.leaf.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      }));
      if (staged->out) break;
      const std::error_code refused = Errno();
      if (!GoesAwayByItself(refused, {}) || !waiting.PauseAfter(refused)) {
        return {CopyOutcome::kFailed, refused};
      }
    }
    waiting.Succeeded();
    struct stat st;
    if (::fstat(staged->out.Get(), &st) != 0 || st.st_dev != target.st.st_dev ||
        st.st_ino != target.st.st_ino || !S_ISREG(st.st_mode)) {
      return {CopyOutcome::kTargetUnusable, Errno(EINVAL)};
    }
    ::fcntl(staged->out.Get(), F_SETFL, 0);
    if (::ftruncate(staged->out.Get(), 0) != 0) return {CopyOutcome::kFailed, Errno()};
    staged->in_place = true;
    ++engine.routes->in_place;
  }
  std::error_code copied = engine.KernelCopy(source.fd.Get(), source.st.st_dev, staged->out.Get(),
                                             staged->device, source.st.st_size);
  if (copied) return {CopyOutcome::kFailed, copied};
  if (staged->in_place) {
    ::futimens(staged->out.Get(), attributes.times);
  } else {
    CarryAttributes(staged->out.Get(), attributes);
  }
  return {CopyOutcome::kPending, {}};
}

// Removes a staged copy's named temporary, if it has one.
void Discard(Staged& staged) {
  if (!staged.temp_leaf.empty() && staged.folder) {
    ::unlinkat(staged.folder->fd.Get(), staged.temp_leaf.c_str(), 0);
    staged.temp_leaf.clear();
  }
  staged.out.Reset();
}

// Errors by which the naming of an unnamed temporary says it cannot be done
// here at all (a link across devices, no /proc), rather than that it failed.
bool LinkRefused(int error) {
  return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == ENOENT ||
         error == EINVAL;
}

// Where an unnamed temporary cannot be linked, copies its finished content
// into a named temporary beside the target and puts that on disk; the
// staged copy then goes on under that name.
std::error_code Relink(CopyEngine::State& engine, Staged& staged) {
  Staged named;
  // The unnamed temporary carries the attributes already.
  struct stat finished;
  if (::fstat(staged.out.Get(), &finished) != 0) return Errno();
  if (!CreateNamedTemporary(engine, staged.folder->fd.Get(), O_WRONLY, &named)) return Errno();
  ++engine.routes->relinked;
  named.folder = staged.folder;
  std::error_code copied;
  struct stat st;
  if (::lseek(staged.out.Get(), 0, SEEK_SET) != 0 || ::fstat(named.out.Get(), &st) != 0) {
    copied = Errno();
  } else {
    copied = engine.KernelCopy(staged.out.Get(), staged.device, named.out.Get(), st.st_dev, 0);
  }
  if (!copied) {
    CarryAttributes(named.out.Get(), AttributesOf(finished));
    if (::fsync(named.out.Get()) != 0) copied = Errno();
  }
  if (copied) {
    Discard(named);
    return copied;
  }
  staged.temp_leaf = named.temp_leaf;
  return {};
}

// Gives a staged copy, whose content is on disk, its target's name: a link
// for a new target; for an existing one a link to a temporary name renamed
// over the target in one step. Where the unnamed temporary cannot be linked,
// its content goes into a named temporary first.
std::error_code Expose(CopyEngine::State& engine, Staged& staged) {
  if (staged.in_place) return {};
  const int dir = staged.folder->fd.Get();
  if (staged.temp_leaf.empty()) {
    std::error_code linked = Errno(EEXIST);
    if (!staged.exists) {
      linked = engine.Link(staged.out.Get(), dir, staged.leaf);
      if (!linked) return {};
    }
    // An existing target (or one made meanwhile): link under a temporary
    // name, then rename that over the target.
    for (int attempt = 0; linked.value() == EEXIST && attempt < 100; ++attempt) {
      staged.temp_leaf = engine.TemporaryName();
      linked = engine.Link(staged.out.Get(), dir, staged.temp_leaf);
    }
    if (linked) {
      staged.temp_leaf.clear();
      if (!LinkRefused(linked.value())) return linked;
      if (const std::error_code relinked = Relink(engine, staged)) return relinked;
    }
  }
  if (::renameat(dir, staged.temp_leaf.c_str(), dir, staged.leaf.c_str()) != 0) {
    const std::error_code error = Errno();
    Discard(staged);
    return error;
  }
  staged.temp_leaf.clear();
  return {};
}

// The checks and the opening that every copy starts with.
struct Prepared {
  Source source;
  Target target;
  CopyReport report;
  std::string source_name;  // native
  // The job may name a file that a waiting job of a batch is about to
  // create: its source is missing, or its target a link naming nothing.
  bool may_wait_for_new_file = false;
};

Prepared Prepare(const std::u16string& source_name, const std::u16string& target_name) {
  Prepared p;
  std::string& source = p.source_name;
  std::string target;
  if (!ToNative(source_name, &source)) {
    p.report = {CopyOutcome::kSourceUnusable, Errno(EINVAL)};
  } else if (!ToNative(target_name, &target)) {
    p.report = {CopyOutcome::kTargetUnusable, Errno(EINVAL)};
  } else {
    p.report = OpenSource(source, &p.source);
    p.may_wait_for_new_file = p.report.error.value() == ENOENT;
    if (p.report.outcome == CopyOutcome::kPending) {
      p.report = ResolveTarget(target, &p.target);
      p.may_wait_for_new_file = p.report.error.value() == ENOENT;
    }
    if (p.report.outcome == CopyOutcome::kPending && p.target.exists &&
        p.target.st.st_dev == p.source.st.st_dev && p.target.st.st_ino == p.source.st.st_ino) {
      p.report = {CopyOutcome::kSameFile, {}};
    }
  }
  return p;
}

// Identifies the file a job writes, so a later job that reads or writes it
// waits for the batch: an existing file by device and inode, a new one by
// its folder's device and inode and its name there. Kept as a hash, so a waiting job costs a few
// bytes: two files that share a hash only make a batch commit early, which is always safe.
using FileKey = uint64_t;

FileKey Key(dev_t device, ino_t inode, std::string_view leaf = {}) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a over the parts
  const auto mix = [&h](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
  };
  mix(&device, sizeof device);
  mix(&inode, sizeof inode);
  mix(leaf.data(), leaf.size());
  return h;
}

class PosixCopyBatch final : public CopyBatch {
 public:
  PosixCopyBatch(CopyEngine::State& engine, CopyReportSink sink)
      : engine_(engine), sink_(std::move(sink)) {
    // Each waiting copy holds a descriptor: use what the system allows,
    // within a bound that keeps the memory small.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
      }
      const rlim_t usable = limit.rlim_cur > 128 ? (limit.rlim_cur - 64) / 2 : 16;
      capacity_ = usable < kMaxPending ? static_cast<size_t>(usable) : kMaxPending;
    }
    // Reserved once, so growing never holds two copies of the list.
    pending_.reserve(capacity_);
    keys_.reserve(capacity_);
  }

  ~PosixCopyBatch() override {
    for (auto& job : pending_) {
      if (job.report.outcome == CopyOutcome::kPending) {
        Discard(job);
        job.report = {CopyOutcome::kFailed, std::make_error_code(std::errc::operation_canceled)};
      }
    }
    try {
      Settle();
    } catch (...) {
      // A destructor never throws; the reports are lost.
    }
  }

  void Add(const std::u16string& source, const std::u16string& target) override {
    Prepared p = Prepare(source, target);
    std::shared_ptr<Folder> folder;
    FileKey key;
    Open(p, &folder, &key);
    if (!keys_.empty() && WaitsForPending(p, key)) {
      // This job reads or writes what a waiting job writes: the waiting
      // jobs come first, then this one is looked at afresh.
      Commit();
      p = Prepare(source, target);
      Open(p, &folder, &key);
    }
    if (pending_.size() >= capacity_) Commit();
    Staged staged;
    staged.report = p.report;
    if (p.report.outcome == CopyOutcome::kPending) {
      staged.report = WriteTemporary(engine_, p.source, p.target, folder, &staged);
    }
    if (staged.report.outcome == CopyOutcome::kPending && staged.in_place) {
      // Written already; its file system is synced with the others at the
      // end.
      staged.report = {CopyOutcome::kCopiedInPlace, {}};
      Touch(staged);
      staged.out.Reset();
      staged.folder.reset();
    } else if (staged.report.outcome == CopyOutcome::kPending) {
      keys_.insert(key);
    } else {
      Discard(staged);
      staged.folder.reset();
    }
    if (pending_.empty() && staged.report.outcome != CopyOutcome::kPending) {
      Report(staged.report);
    } else {
      pending_.push_back(std::move(staged));
    }
  }

  void Commit() override {
    // One sync per file system puts every waiting copy on disk before any
    // of them is given a name.
    std::map<dev_t, std::error_code> synced;
    for (const auto& job : pending_) {
      if (job.report.outcome != CopyOutcome::kPending || synced.count(job.device)) continue;
      ++engine_.routes->syncfs;
      synced[job.device] = ::syncfs(job.out.Get()) == 0 ? std::error_code() : Errno();
    }
    for (auto& job : pending_) {
      if (job.report.outcome != CopyOutcome::kPending) continue;
      std::error_code error = synced[job.device];
      if (!error) error = Expose(engine_, job);
      if (error) {
        Discard(job);
        job.report = {CopyOutcome::kFailed, error};
      } else {
        job.report = {CopyOutcome::kCopied, {}};
        Touch(job);
      }
      job.out.Reset();
      job.folder.reset();
    }
    keys_.clear();
    folders_.clear();
    Settle();
  }

  FileResult Finish() override {
    Commit();
    // The names given since the last sync go on disk now.
    FileResult result;
    for (auto& [device, fd] : touched_) {
      ++engine_.routes->syncfs;
      if (::syncfs(fd.Get()) != 0 && result) result = Errno();
    }
    touched_.clear();
    return result;
  }

 private:
  // Bounds the waiting copies, and so the memory and descriptors they hold.
  static constexpr size_t kMaxPending = 2048;

  // Opens the target's folder and finds the key of the file the job writes.
  void Open(Prepared& p, std::shared_ptr<Folder>* folder, FileKey* key) {
    folder->reset();
    if (p.report.outcome != CopyOutcome::kPending) return;
    *folder = CachedFolder(p.target.folder, &p.report);
    if (*folder) *key = KeyOf(p.target, **folder);
  }

  bool WaitsForPending(const Prepared& p, const FileKey& key) const {
    if (p.report.outcome == CopyOutcome::kPending) {
      return Writes(key) || Writes(Key(p.source.st.st_dev, p.source.st.st_ino));
    }
    if (!p.may_wait_for_new_file) return false;
    if (p.report.outcome == CopyOutcome::kTargetUnusable) return true;  // a rare dangling link
    struct stat st;
    return ::stat(FolderOf(p.source_name).c_str(), &st) == 0 &&
           Writes(Key(st.st_dev, st.st_ino, LeafOf(p.source_name)));
  }

  std::shared_ptr<Folder> CachedFolder(const std::string& name, CopyReport* report) {
    const auto it = folders_.find(name);
    if (it != folders_.end()) return it->second;
    auto folder = OpenFolder(name);
    if (!folder) {
      *report = {CopyOutcome::kTargetUnusable, Errno()};
      return nullptr;
    }
    // Most lists write into few folders; the cache lives until the commit.
    if (folders_.size() < 64) folders_[name] = folder;
    return folder;
  }

  static FileKey KeyOf(const Target& target, const Folder& folder) {
    if (target.exists) return Key(target.st.st_dev, target.st.st_ino);
    return Key(folder.device, folder.inode, target.leaf);
  }

  bool Writes(const FileKey& key) const { return keys_.count(key) > 0; }

  // Remembers a file system this batch changed, for the final sync.
  void Touch(const Staged& job) {
    if (touched_.count(job.device)) return;
    UniqueFd fd(::fcntl(job.out.Get(), F_DUPFD_CLOEXEC, 3));
    if (fd) touched_.emplace(job.device, std::move(fd));
  }

  void Report(const CopyReport& report) {
    if (sink_) sink_(settled_, report);
    ++settled_;
  }

  void Settle() {
    for (const auto& job : pending_) Report(job.report);
    pending_.clear();
  }

  CopyEngine::State& engine_;
  CopyReportSink sink_;
  std::vector<Staged> pending_;
  std::unordered_set<FileKey> keys_;
  std::map<std::string, std::shared_ptr<Folder>> folders_;
  std::map<dev_t, UniqueFd> touched_;
  size_t capacity_ = 16;
  size_t settled_ = 0;
};

}  // namespace

CopyEngine::CopyEngine(const KernelFeatures& features, CopyRoutes* routes)
    : state_(std::make_unique<State>()) {
  state_->features = features;
  if (routes) state_->routes = routes;
}

CopyEngine::~CopyEngine() = default;

CopyReport CopyEngine::CopyFile(const std::u16string& source, const std::u16string& target) {
  Prepared p = Prepare(source, target);
  if (p.report.outcome != CopyOutcome::kPending) return p.report;
  Staged staged;
  auto folder = OpenFolder(p.target.folder);
  if (!folder) return {CopyOutcome::kTargetUnusable, Errno()};
  CopyReport report = WriteTemporary(*state_, p.source, p.target, folder, &staged);
  // The content reaches the disk before the name that exposes it.
  if (report.outcome == CopyOutcome::kPending && ::fsync(staged.out.Get()) != 0) {
    report = {CopyOutcome::kFailed, Errno()};
  }
  if (report.outcome == CopyOutcome::kPending && staged.in_place) {
    return {CopyOutcome::kCopiedInPlace, {}};
  }
  if (report.outcome == CopyOutcome::kPending) {
    if (const std::error_code exposed = Expose(*state_, staged)) {
      report = {CopyOutcome::kFailed, exposed};
    } else {
      report = {CopyOutcome::kCopied, {}};
    }
  }
  if (!report.ok()) Discard(staged);
  return report;
}

void CopyEngine::WaitForTargetsInUse(InUseWait* wait) { state_->in_use = wait; }

std::unique_ptr<CopyBatch> CopyEngine::BeginCopy(CopyReportSink sink) {
  return std::make_unique<PosixCopyBatch>(*state_, std::move(sink));
}

}  // namespace fp
