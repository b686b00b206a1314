// What a POSIX copy job reads and writes: its source opened, the file its
// target name finally denotes (through links), and the target's folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

namespace fp::posix {
namespace {

// Opens a regular file for reading so that the open itself cannot block: a
// FIFO or device is refused before it is opened, and again after, should
// the name have changed in between.
CopyReport OpenSource(const std::string& name, Source* source, const struct stat* known) {
  struct stat st;
  if (known) {
    st = *known;
  } else if (::stat(name.c_str(), &st) != 0) {
    return {CopyOutcome::kSourceUnusable, Errno()};
  }
  if (!S_ISREG(st.st_mode)) {
    return {CopyOutcome::kSourceUnusable, Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  }
  UniqueFd fd(
      Retry([&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!fd) return {CopyOutcome::kSourceUnusable, Errno()};
  if (::fstat(fd.Get(), &source->st) != 0) return {CopyOutcome::kSourceUnusable, Errno()};
  if (!S_ISREG(source->st.st_mode)) return {CopyOutcome::kSourceUnusable, Errno(EINVAL)};
  ClearNonBlocking(fd.Get());
  source->fd = std::move(fd);
  return {CopyOutcome::kPending, {}};
}

// The name a link's text leads to: a relative text counts from the link's
// own folder.
std::string LinkDestination(const std::string& link, std::string text) {
  if (text[0] == '/') return text;
  std::string joined = FolderOf(link);
  joined += '/';
  joined += text;
  return joined;
}

}  // namespace

// Whether this process may follow the link described by link_st in folder,
// by the rule the kernel's link protection (fs.protected_symlinks) sets: in
// a sticky folder that everyone may write, only a link owned by this user
// or by the folder's owner is followed. Applied whether or not the kernel
// has it switched on, since a link planted there by another user could
// otherwise make this process write a file of that user's choosing.
bool MayFollow(const std::string& folder, const struct stat& link_st) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!(st.st_mode & S_ISVTX) || !(st.st_mode & S_IWOTH)) return true;
  return link_st.st_uid == ::geteuid() || link_st.st_uid == st.st_uid;
}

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

// That file is replaced and the links stay. A link naming nothing is
// refused, as is anything that is not a regular file, and a link the
// kernel's link protection would not follow (EACCES).
CopyReport FindTarget(std::string name, Target* target) {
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
      if (!MayFollow(FolderOf(name), st)) return {CopyOutcome::kTargetUnusable, Errno(EACCES)};
      if (!ReadLink(name, static_cast<size_t>(st.st_size), &text)) {
        return {CopyOutcome::kTargetUnusable, Errno()};
      }
      if (text.empty()) return {CopyOutcome::kTargetUnusable, Errno(ENOENT)};
      name = LinkDestination(name, std::move(text));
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
  target->name = std::move(name);
  if (target->leaf.empty()) return {CopyOutcome::kTargetUnusable, Errno(EISDIR)};
  return {CopyOutcome::kPending, {}};
}

std::string FinalName(std::string name) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    std::string text;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        !ReadLink(name, static_cast<size_t>(st.st_size), &text) || text.empty()) {
      break;
    }
    name = LinkDestination(name, std::move(text));
  }
  return name;
}

namespace {

// Takes name as the name of a new file: nothing may have it, not even a
// link, which is never followed.
CopyReport NewTarget(const std::string& name, Target* target) {
  target->folder = FolderOf(name);
  target->leaf = LeafOf(name);
  if (target->leaf.empty()) return {CopyOutcome::kTargetUnusable, Errno(EISDIR)};
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) return {CopyOutcome::kTargetUnusable, Errno(EEXIST)};
  if (errno != ENOENT) return {CopyOutcome::kTargetUnusable, Errno()};
  return {CopyOutcome::kPending, {}};
}

}  // namespace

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

Prepared Prepare(const std::u16string& source_name, const std::u16string& target_name,
                 CopyEngine::Naming naming, const struct stat* source_st) {
  Prepared p;
  std::string& source = p.source_name;
  std::string target;
  if (!ToNative(source_name, &source)) {
    p.report = {CopyOutcome::kSourceUnusable, Errno(EINVAL)};
  } else if (!ToNative(target_name, &target)) {
    p.report = {CopyOutcome::kTargetUnusable, Errno(EINVAL)};
  } else {
    p.report = OpenSource(source, &p.source, source_st);
    p.may_wait_for_new_file = p.report.error.value() == ENOENT;
    if (p.report.outcome == CopyOutcome::kPending) {
      switch (naming) {
        case CopyEngine::Naming::kReplace:
          p.report = FindTarget(target, &p.target);
          break;
        case CopyEngine::Naming::kNewName:
          p.report = NewTarget(target, &p.target);
          break;
        case CopyEngine::Naming::kFreshName:
          p.target.folder = FolderOf(target);
          p.target.leaf = LeafOf(target);
          if (p.target.leaf.empty()) p.report = {CopyOutcome::kTargetUnusable, Errno(EISDIR)};
          break;
      }
      p.may_wait_for_new_file = p.report.error.value() == ENOENT;
    }
    if (p.report.outcome == CopyOutcome::kPending && p.target.exists &&
        p.target.st.st_dev == p.source.st.st_dev && p.target.st.st_ino == p.source.st.st_ino) {
      p.report = {CopyOutcome::kSameFile, {}};
    }
  }
  return p;
}

}  // namespace fp::posix
