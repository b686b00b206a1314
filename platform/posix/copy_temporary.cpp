// The POSIX copy's temporaries beside their targets, and their exposing.

// Temporaries: a copy is written into an unnamed (or, where the file system
// has none, a named) temporary beside its target, given the source's
// attributes, and exposed under the target's name once it is on disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "platform/in_use_wait.h"
#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

namespace fp {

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
  if (!features.link_tmpfile) return posix::Errno(EXDEV);
  return posix::LinkUnnamed(out, folder, leaf.c_str(), &link_by_proc);
}

namespace posix {

std::error_code LinkUnnamed(int out, int folder, const char* leaf, bool* by_proc) {
  // A process that may search any folder links the descriptor itself; any
  // other is refused with ENOENT and goes through /proc (a longer walk in
  // the kernel) from then on.
  if (!*by_proc) {
    if (::linkat(out, "", folder, leaf, AT_EMPTY_PATH) == 0) return {};
    if (errno != ENOENT) return Errno();
  }
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", out);
  if (::linkat(AT_FDCWD, path, folder, leaf, AT_SYMLINK_FOLLOW) != 0) return Errno();
  *by_proc = true;
  return {};
}

}  // namespace posix

namespace posix {
namespace {

// Whether a file has fewer blocks than its size needs: it has holes, and
// only its data ranges are copied.
bool HasHoles(const struct stat& st) {
  return st.st_size > 0 && st.st_blocks < (st.st_size + 511) / 512;
}

// Errors by which the creation of a temporary says the file system has no
// unnamed temporaries.
bool NoTmpfile(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// A temporary is held by an exclusive lock of its open file for as long as
// its copy is under way: that is how a later run tells a temporary a
// killed run left from one a running one still needs (see
// RemoveLeftoverTemporaries). The kernel drops the lock when the process
// ends, however it ends. Where the file system has no locks, the temporary
// is simply never taken for a leftover.
void HoldTemporary(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

// Whether leaf has exactly the form of TemporaryName's names:
// ".fileplacer-", up to 8 hex digits, "-", up to 13 hex digits.
bool IsTemporaryName(std::string_view leaf) {
  constexpr std::string_view kPrefix = ".fileplacer-";
  if (!leaf.starts_with(kPrefix)) return false;
  leaf.remove_prefix(kPrefix.size());
  const size_t dash = leaf.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 8 || leaf.size() == dash + 1 ||
      leaf.size() - dash - 1 > 13) {
    return false;
  }
  for (size_t i = 0; i < leaf.size(); ++i) {
    const char c = leaf[i];
    if (i != dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the temporaries earlier runs left in folder, once a run: a copy
// complete under its temporary name after a kill or a power loss. Only a
// name of exactly our form, only a regular file (never a link, nor what it
// names), only this user's own (a temporary is always its writer's: in a
// shared sticky folder another user's file of that name is theirs), and
// only one no running process holds (HoldTemporary), whatever its process
// id says: ids are reused and differ between containers sharing a folder,
// and a copy may wait for its batch for any time.
void RemoveLeftoverTemporaries(CopyEngine::State& engine, const Folder& folder) {
  if (engine.swept.size() >= 4096) engine.swept.clear();
  if (!engine.swept.emplace(folder.device, folder.inode).second) return;
  std::vector<std::string> found;
  {
    // A folder that may be searched but not read is not looked through.
    const int fd = ::openat(folder.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
      if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
          IsTemporaryName(entry->d_name)) {
        found.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  for (const std::string& leaf : found) {
    UniqueFd file(::openat(folder.fd.Get(), leaf.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Still the file examined: the name is removed only while it names it.
    struct stat now;
    if (::fstatat(folder.fd.Get(), leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      ::unlinkat(folder.fd.Get(), leaf.c_str(), 0);
    }
  }
}

// Creates a named temporary in folder; false with errno set.
bool CreateNamedTemporary(CopyEngine::State& engine, int folder, int flags, Staged* staged) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    staged->temp_leaf = engine.TemporaryName();
    staged->out.Reset(Retry([&] {
      return ::openat(folder, staged->temp_leaf.c_str(),
                      flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (staged->out) {
      HoldTemporary(staged->out.Get());
      return true;
    }
    if (errno != EEXIST) break;
  }
  staged->temp_leaf.clear();
  return false;
}

// The attributes a copy carries. A new target: the source's permission
// bits 0777 (never set-ID or sticky) and the source's times, owned by
// whoever runs the copy. An existing target keeps what makes it the
// caller's: its owner and group (where this process may give them), its
// permission bits 0777 and its access ACL; the times are the source's.
struct Attributes {
  mode_t mode = 0;
  struct timespec times[2] = {};
  bool keep_owner = false;
  uid_t owner = 0;
  gid_t group = 0;
  std::string acl;  // system.posix_acl_access, empty when there is none
};

constexpr const char* kAccessAcl = "system.posix_acl_access";

Attributes AttributesOf(const struct stat& st) {
  Attributes a;
  a.mode = st.st_mode & 0777;
  a.times[0] = st.st_atim;
  a.times[1] = st.st_mtim;
  return a;
}

// Reads an extended attribute into *value; false when there is none.
template <typename Get>
bool ReadAttribute(Get get, std::string* value) {
  char small[256];
  ssize_t n = get(small, sizeof small);
  if (n >= 0) {
    value->assign(small, static_cast<size_t>(n));
    return true;
  }
  if (errno != ERANGE) return false;
  n = get(nullptr, 0);
  if (n <= 0) return false;
  value->resize(static_cast<size_t>(n));
  n = get(value->data(), value->size());
  if (n < 0) return false;
  value->resize(static_cast<size_t>(n));
  return true;
}

// The attributes for target: the source's, or an existing target's own (or
// those of the file a new target is to replace).
Attributes AttributesFor(const struct stat& source, const Target& target) {
  Attributes a = AttributesOf(source);
  if (!target.exists && target.like_name.empty()) return a;
  const struct stat& own = target.exists ? target.st : target.like_st;
  a.mode = own.st_mode & 0777;
  a.keep_owner = true;
  a.owner = own.st_uid;
  a.group = own.st_gid;
  const std::string name = target.exists ? target.folder + "/" + target.leaf : target.like_name;
  ReadAttribute([&](char* buffer,
                    size_t size) { return ::lgetxattr(name.c_str(), kAccessAcl, buffer, size); },
                &a.acl);
  return a;
}

// Sets them on a copy; the process's umask does not apply. A file system
// that keeps no such things, or an owner this process may not give, does
// not fail the copy: the copy then keeps what the system gave it.
void CarryAttributes(int fd, const Attributes& attributes) {
  if (attributes.keep_owner) {
    // Tried in order: the owner and group, then (for a user who may not
    // give files away) the group alone. Tried even where they seem this
    // process's own: in a folder whose set-group-ID bit is set, a new file
    // takes the folder's group, not the process's.
    if (::fchown(fd, attributes.owner, attributes.group) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), attributes.group) != 0) {
      // The copy stays this process's.
    }
  }
  ::fchmod(fd, attributes.mode);
  if (!attributes.acl.empty()) {
    ::fsetxattr(fd, kAccessAcl, attributes.acl.data(), attributes.acl.size(), 0);
  }
  ::futimens(fd, attributes.times);
}

// The attributes of a finished copy, to carry onto another temporary.
Attributes AttributesOfCopy(int fd, const struct stat& st) {
  Attributes a = AttributesOf(st);
  a.keep_owner = true;
  a.owner = st.st_uid;
  a.group = st.st_gid;
  ReadAttribute(
      [&](char* buffer, size_t size) { return ::fgetxattr(fd, kAccessAcl, buffer, size); }, &a.acl);
  return a;
}

// Makes sure the file system can hold size bytes of fd before any of its
// old content is overwritten, so a copy that cannot fit fails with the file
// whole. Where the file system cannot reserve, its free space is compared.
std::error_code Reserve(int fd, const struct stat& st, off_t size) {
  if (size <= 0) return {};
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return Errno();
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return {};  // nothing to go by: try
  const auto have = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
  const auto wanted = static_cast<unsigned long long>(size);
  const auto free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  return wanted > have && wanted - have > free ? Errno(ENOSPC) : std::error_code();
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
    // The finished copy again: its bytes were told as it was written.
    copied = engine.KernelCopy(staged.out.Get(), staged.device, named.out.Get(), st.st_dev,
                               finished.st_size, nullptr, HasHoles(finished));
  }
  if (!copied) {
    CarryAttributes(named.out.Get(), AttributesOfCopy(staged.out.Get(), finished));
    if (::fsync(named.out.Get()) != 0) copied = Errno();
  }
  if (copied) {
    Discard(named);
    return copied;
  }
  staged.temp_leaf = named.temp_leaf;
  return {};
}

// Writes size bytes of in, from its start, over out where it lies: not
// crash-safe, so only for a target that may be written but neither made
// beside nor replaced. The space for the whole copy is reserved first, so a
// copy that cannot fit leaves the old content whole, and the content is
// written from the start and cut to length after, so the reserved space is
// never given back in between (holes are written out: their space is
// reserved anyway). A file this program is reading (the job list) would be
// read on in the new content from the middle: it is refused.
std::error_code Overwrite(CopyEngine::State& engine, int in, dev_t in_dev, off_t size, int out,
                          const struct stat& out_st, CopyProgress* receiver) {
  if (engine.reading->Has(out_st.st_dev, out_st.st_ino)) return Errno(EBUSY);
  if (const std::error_code reserved = Reserve(out, out_st, size)) return reserved;
  const size_t cloned = engine.routes->cloned;
  if (const std::error_code copied =
          engine.KernelCopy(in, in_dev, out, out_st.st_dev, size, receiver)) {
    return copied;
  }
  // A clone replaces the content as a whole; the other routes leave the
  // file's position at the end of what they wrote.
  const off_t length = engine.routes->cloned != cloned ? size : ::lseek(out, 0, SEEK_CUR);
  if (length < 0 || ::ftruncate(out, length) != 0) return Errno();
  ++engine.routes->in_place;
  return {};
}

// No file may be made beside the target, but the target itself may be
// writable: overwrite it where it lies, once the copies waiting before it
// have taken effect. The target keeps its owner, permissions and extended
// attributes; only its content and times change.
CopyReport WriteInPlace(CopyEngine::State& engine, Source& source, const Target& target,
                        Staged* staged, const std::function<void()>& before_in_place) {
  // A running program's file refuses being written until the program ends,
  // which may be in a moment: it is waited for within the run's budget.
  TargetWait waiting(engine.in_use, Utf8ToUtf16(target.folder + "/" + target.leaf));
  for (;;) {
    staged->out.Reset(Retry([&] {
      return ::openat(staged->folder->fd.Get(), target.leaf.c_str(),
                      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (staged->out) break;
    // The open's own reason: a file being run (ETXTBSY) or one this process
    // may not write tells more than why no temporary could be made.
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
  if (engine.reading->Has(st.st_dev, st.st_ino)) return {CopyOutcome::kFailed, Errno(EBUSY)};
  ClearNonBlocking(staged->out.Get());
  if (before_in_place) before_in_place();
  if (const std::error_code copied =
          Overwrite(engine, source.fd.Get(), source.st.st_dev, source.st.st_size, staged->out.Get(),
                    st, engine.progress)) {
    return {CopyOutcome::kFailed, copied};
  }
  staged->in_place = true;
  ::futimens(staged->out.Get(), AttributesOf(source.st).times);
  return {CopyOutcome::kPending, {}};
}

// Errors by which a rename says the target may not be replaced here, while
// it may still be written: a sticky folder keeps another user's file from
// being renamed over (EPERM), and a file that is a mount point (a bind mount,
// as containers make of /etc/hosts) cannot be renamed over at all (EBUSY).
bool RenameRefused(int error) { return error == EPERM || error == EBUSY; }

// Writes the finished copy over the existing target where it lies, for a
// target that may be written but not replaced. Only the file the job
// resolved is written, and only while it has no other name: a hard link
// planted in a shared folder must not carry the write to another file.
std::error_code WriteOver(CopyEngine::State& engine, Staged& staged) {
  const int dir = staged.folder->fd.Get();
  UniqueFd target(Retry([&] {
    return ::openat(dir, staged.leaf.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!target) return Errno();
  struct stat st, finished;
  if (::fstat(target.Get(), &st) != 0 || ::fstat(staged.out.Get(), &finished) != 0) return Errno();
  if (!S_ISREG(st.st_mode) || st.st_dev != staged.target_device ||
      st.st_ino != staged.target_inode) {
    return Errno(EINVAL);
  }
  if (st.st_nlink > 1) return Errno(EMLINK);
  ClearNonBlocking(target.Get());
  if (::lseek(staged.out.Get(), 0, SEEK_SET) != 0) return Errno();
  if (const std::error_code copied =
          // The finished copy again: its bytes were told as it was written.
      Overwrite(engine, staged.out.Get(), staged.device, finished.st_size, target.Get(), st,
                nullptr)) {
    return copied;
  }
  ::futimens(target.Get(), AttributesOf(finished).times);
  if (::fsync(target.Get()) != 0) return Errno();
  Discard(staged);
  staged.out = std::move(target);
  staged.device = st.st_dev;
  staged.in_place = true;
  return {};
}

// Gives the temporary the name leaf: over an existing regular file in one
// step, or, for a new name, only while nothing has it. Anything else that
// took the name since the job was checked (a FIFO, a folder) is left alone.
std::error_code RenameOver(Staged& staged) {
  const int dir = staged.folder->fd.Get();
  if (staged.new_name) {
    if (::renameat2(dir, staged.temp_leaf.c_str(), dir, staged.leaf.c_str(), RENAME_NOREPLACE) ==
        0) {
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return Errno();
    // A file system without that flag: a link never replaces either.
    if (::linkat(dir, staged.temp_leaf.c_str(), dir, staged.leaf.c_str(), 0) != 0) return Errno();
    ::unlinkat(dir, staged.temp_leaf.c_str(), 0);
    return {};
  }
  struct stat st;
  if (::fstatat(dir, staged.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (::renameat(dir, staged.temp_leaf.c_str(), dir, staged.leaf.c_str()) != 0) return Errno();
  return {};
}

}  // namespace

CopyReport WriteTemporary(CopyEngine::State& engine, Source& source, const Target& target,
                          std::shared_ptr<Folder> folder, Staged* staged,
                          const std::function<void()>& before_in_place) {
  staged->folder = std::move(folder);
  staged->leaf = target.leaf;
  staged->exists = target.exists;
  staged->target_device = target.st.st_dev;
  staged->target_inode = target.st.st_ino;
  const int dir = staged->folder->fd.Get();
  staged->device = staged->folder->device;
  RemoveLeftoverTemporaries(engine, *staged->folder);
  int error = EOPNOTSUPP;
  if (engine.features.tmpfile) {
    staged->out.Reset(
        Retry([&] { return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    error = errno;
    // Held before it has a name, so no run ever sees it free. A copy that
    // takes a new name takes no temporary name on the way (Expose).
    if (staged->out && !staged->new_name) HoldTemporary(staged->out.Get());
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
    return WriteInPlace(engine, source, target, staged, before_in_place);
  }
  const std::error_code copied =
      engine.KernelCopy(source.fd.Get(), source.st.st_dev, staged->out.Get(), staged->device,
                        source.st.st_size, engine.progress, HasHoles(source.st));
  if (copied) return {CopyOutcome::kFailed, copied};
  CarryAttributes(staged->out.Get(), AttributesFor(source.st, target));
  return {CopyOutcome::kPending, {}};
}

CopyReport WriteUnnamed(CopyEngine::State& engine, Source& source, const Target& target,
                        const Folder& folder, UniqueFd* out) {
  if (!engine.features.tmpfile || !engine.features.link_tmpfile) {
    return {CopyOutcome::kTargetUnusable, Errno(ENOSYS)};
  }
  // No lock is taken (HoldTemporary): the file never has a name that a
  // later run's search for leftovers could meet.
  out->Reset(
      Retry([&] { return ::openat(folder.fd.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  if (!*out) {
    const int error = errno;
    return {CopyOutcome::kTargetUnusable, Errno(NoTmpfile(error) ? ENOSYS : error)};
  }
  ++engine.routes->unnamed_temporary;
  const std::error_code copied =
      engine.KernelCopy(source.fd.Get(), source.st.st_dev, out->Get(), folder.device,
                        source.st.st_size, engine.progress, HasHoles(source.st));
  if (copied) {
    out->Reset();
    return {CopyOutcome::kFailed, copied};
  }
  CarryAttributes(out->Get(), AttributesFor(source.st, target));
  return {CopyOutcome::kPending, {}};
}

void Discard(Staged& staged) {
  if (!staged.temp_leaf.empty() && staged.folder) {
    ::unlinkat(staged.folder->fd.Get(), staged.temp_leaf.c_str(), 0);
    staged.temp_leaf.clear();
  }
  staged.out.Reset();
}

// A new target gets a link; an existing one a link to a temporary name
// renamed over the target in one step. Where the unnamed temporary cannot
// be linked, its content goes into a named temporary first.
std::error_code Expose(CopyEngine::State& engine, Staged& staged) {
  if (staged.in_place) return {};
  const int dir = staged.folder->fd.Get();
  if (staged.temp_leaf.empty()) {
    std::error_code linked = Errno(EEXIST);
    if (!staged.exists) {
      linked = engine.Link(staged.out.Get(), dir, staged.leaf);
      if (!linked) return {};
      // A new name that something took meanwhile stays its.
      if (staged.new_name && linked.value() == EEXIST) return linked;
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
  if (const std::error_code renamed = RenameOver(staged)) {
    if (staged.exists && RenameRefused(renamed.value())) {
      const std::error_code written = WriteOver(engine, staged);
      if (written) Discard(staged);
      return written;
    }
    Discard(staged);
    return renamed;
  }
  staged.temp_leaf.clear();
  return {};
}

}  // namespace posix
}  // namespace fp
