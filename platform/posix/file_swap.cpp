// The POSIX services for a transaction over many files.

// Identities, resolved targets, renames and swaps without a sync each, and
// the one sync of a file system that makes many of them durable.

#include "platform/posix/file_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"
#include "platform/posix/unique_fd.h"

namespace fp::posix {
namespace {

// Whether a name that is missing passes RefuseAllButFilesAndLinks.
enum class Missing { kRefused, kPasses };

// Refuses what a rename must not replace or move: anything but a regular
// file or a link at name.
std::error_code RefuseAllButFilesAndLinks(const char* name, Missing missing) {
  struct stat st;
  if (::lstat(name, &st) != 0) {
    return errno == ENOENT && missing == Missing::kPasses ? std::error_code() : Errno();
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  return Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

}  // namespace

bool MakeFull(std::string* name) {
  if (name->starts_with('/')) return true;
  // On the stack for the usual lengths: this runs once a job, and a heap
  // buffer of a page each time scatters a long list's memory.
  char buffer[PATH_MAX];
  std::unique_ptr<char, decltype(&std::free)> longer(nullptr, &std::free);
  const char* current = ::getcwd(buffer, sizeof buffer);
  if (!current && errno == ERANGE) {
    longer.reset(::getcwd(nullptr, 0));
    current = longer.get();
  }
  if (!current) return false;
  // What the kernel reports for a folder outside this process's root.
  if (current[0] != '/') {
    errno = ENOENT;
    return false;
  }
  const size_t length = std::strlen(current);
  const bool slash = current[length - 1] == '/';
  name->insert(0, slash ? length : length + 1, '/');
  name->replace(0, length, current, length);
  return true;
}

std::error_code IdentityOf(const std::u16string& name, FileId* id) {
  const Native native(name);
  if (!native.ok) return Errno(EINVAL);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return Errno();
  *id = FileId{static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)};
  return {};
}

std::error_code DeleteFileIfSame(const std::u16string& name, const FileId& id) {
  const Native native(name);
  if (!native.ok) return Errno(EINVAL);
  // The look and the delete go through one open folder: by name, a folder
  // on the way that another user swaps for a link in between (a root run
  // going back in that user's folder) would make the unlink act on a file
  // of the same name in a folder of that user's choosing, one the look
  // never saw. Through the folder, what is deleted is what was looked at
  // (or, renamed meanwhile within that folder, a file of whoever may change
  // it). A swap before the folder is opened shows another file, and
  // nothing is deleted.
  const std::string folder_name = FolderOf(native.text);
  UniqueFd folder(
      Retry([&] { return ::open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder && errno == EACCES) {
    // A folder that may be searched but not read (mode 0733).
    folder.Reset(::open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder) return Errno();
  const std::string leaf = LeafOf(native.text);
  struct stat st;
  if (::fstatat(folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  if (id.high != 0 || static_cast<uint64_t>(st.st_ino) != id.low) return Errno(EEXIST);
  if (::unlinkat(folder.Get(), leaf.c_str(), 0) != 0) return Errno();
  return {};
}

namespace {

// ResolveTarget's work, with what it found: the target and, where examined
// (always when folder is given, else for a new target), its folder.
std::error_code Resolve(const std::u16string& target, std::u16string* resolved, Target* found,
                        struct stat* folder) {
  const Native native(target);
  if (!native.ok) return Errno(EINVAL);
  const CopyReport report = FindTarget(native.text, found);
  if (report.outcome != CopyOutcome::kPending) return report.error;
  // A new file needs its folder; the copy would fail there otherwise.
  struct stat st;
  if (!found->exists || folder) {
    if (::stat(found->folder.c_str(), folder ? folder : &st) != 0) return Errno();
    if (!S_ISDIR((folder ? folder : &st)->st_mode)) return Errno(ENOTDIR);
  }
  // Full, since the name may be kept (a journal) for a run that works in
  // another folder; the name as given when it was full and no link was
  // followed, so the caller sees its own.
  if (!MakeFull(&found->name)) return Errno();
  *resolved = found->name == native.text ? target : Utf8ToUtf16(found->name);
  return {};
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::error_code ResolveTarget(const std::u16string& target, std::u16string* resolved) {
  Target found;
  return Resolve(target, resolved, &found, nullptr);
}

std::error_code FindTargetEntry(const std::u16string& target, TargetEntry* entry,
                                LookedUp* looked_up) {
  Target found;
  struct stat folder;
  std::u16string resolved;
  entry->dangling = false;
  if (const std::error_code error = Resolve(target, &resolved, &found, &folder)) {
    // A link naming nothing: where it leads, for a job that may be about to
    // make that file.
    const Native native(target);
    std::string final_name = FinalName(native.text);
    if (error.value() != ENOENT || final_name == native.text || !MakeFull(&final_name) ||
        ::stat(FolderOf(final_name).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      return error;
    }
    entry->folder = IdOf(folder);
    entry->leaf = Utf8ToUtf16(LeafOf(final_name));
    entry->exists = false;
    entry->id = FileId{};
    entry->resolved = Utf8ToUtf16(final_name);
    entry->dangling = true;
    return error;
  }
  // The folder by its identity (stat follows every link on the way); the
  // leaf as it is, since the name in a folder is compared byte for byte.
  entry->folder = IdOf(folder);
  const size_t slash = resolved.rfind(u'/');
  entry->leaf = slash == std::u16string::npos ? resolved : resolved.substr(slash + 1);
  entry->exists = found.exists;
  entry->id = found.exists ? IdOf(found.st) : FileId{};
  entry->resolved = std::move(resolved);
  if (looked_up) {
    // found.name is full by now; its folder is the one examined.
    looked_up->folder = FolderOf(found.name);
    looked_up->folder_st = folder;
    if (found.exists && S_ISREG(found.st.st_mode)) {
      looked_up->file = found.name;
      looked_up->file_st = found.st;
      const Native native(target);
      std::string given = native.text;
      if (MakeFull(&given) && given == found.name) looked_up->given = native.text;
    }
  }
  return {};
}

std::error_code RenameFile(const std::u16string& source, const std::u16string& target) {
  const Native from(source), to(target);
  if (!from.ok || !to.ok) return Errno(EINVAL);
  // A folder is never moved, nor anything but a file or link replaced, even
  // when something else took the name since the caller looked.
  if (const std::error_code refused = RefuseAllButFilesAndLinks(from.c_str(), Missing::kRefused)) {
    return refused;
  }
  if (const std::error_code refused = RefuseAllButFilesAndLinks(to.c_str(), Missing::kPasses)) {
    return refused;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

std::error_code ExchangeFiles(const std::u16string& a, const std::u16string& b) {
  const Native first(a), second(b);
  if (!first.ok || !second.ok) return Errno(EINVAL);
  for (const Native* name : {&first, &second}) {
    if (const std::error_code refused =
            RefuseAllButFilesAndLinks(name->c_str(), Missing::kRefused)) {
      return refused;
    }
  }
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  // A kernel or file system without the swap refuses it with nothing done.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Errno(ENOSYS);
  return Errno();
}

std::error_code PlaceStaged(const std::u16string& stage, const std::u16string& target,
                            FileSystem::Placing placing) {
  const Native from(stage), to(target);
  if (!from.ok || !to.ok) return Errno(EINVAL);
  // The caller found both names' files by identity a moment ago: a kind
  // check here would only look again. What may change meanwhile is guarded
  // by the rename itself: RENAME_NOREPLACE takes a free name only, and a
  // swap moves whatever has either name, which the caller's look covers as
  // ExchangeFiles's own would.
  const unsigned flags =
      placing == FileSystem::Placing::kOntoFreeName ? RENAME_NOREPLACE : RENAME_EXCHANGE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Errno();
  // A kernel or file system without the flag refuses it with nothing done.
  if (placing == FileSystem::Placing::kSwapWithOld) return Errno(ENOSYS);
  // Without a rename that keeps a free name free, the name is looked at
  // first (a file put there in between is replaced, as by a plain rename).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return Errno(EEXIST);
  if (errno != ENOENT) return Errno();
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

std::error_code LinkFile(const std::u16string& existing, const std::u16string& link) {
  const Native from(existing), to(link);
  if (!from.ok || !to.ok) return Errno(EINVAL);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return Errno();
  if (!S_ISREG(st.st_mode)) return Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Without AT_SYMLINK_FOLLOW a link at existing would be linked itself;
  // the check above refuses one. linkat never replaces link.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return Errno();
  return {};
}

std::error_code SyncNames(const std::u16string& name,
                          const std::function<std::error_code(int fd)>& sync_file_system) {
  const Native native(name);
  if (!native.ok) return Errno(EINVAL);
  const std::string folder_name = FolderOf(native.text);
  UniqueFd folder(
      Retry([&] { return ::open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  // The whole file system, not the folder alone: the staged copies'
  // content is there too, and one sync serves every folder of it.
  if (folder) return sync_file_system(folder.Get());
  const int refused = errno;
  if (refused != EACCES) return Errno(refused);
  // A folder that may be searched but not read (mode 0733): its file system
  // is reached through the file, where that may be opened.
  for (const int access : {O_RDONLY, O_WRONLY}) {
    UniqueFd file(Retry([&] {
      return ::open(native.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (file) return sync_file_system(file.Get());
  }
  // Nothing there may be opened: everything is synced.
  ::sync();
  return {};
}

std::error_code ListNames(const std::u16string& folder, std::u16string_view prefix,
                          std::vector<std::u16string>* leaves) {
  const Native native(folder.empty() ? u"." : folder);
  if (!native.ok) return Errno(EINVAL);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), ::closedir);
  if (!dir) return Errno();
  const std::string wanted = Utf16ToUtf8(prefix);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string_view leaf(entry->d_name);
    if (leaf == "." || leaf == ".." || !leaf.starts_with(wanted)) continue;
    leaves->push_back(Utf8ToUtf16(leaf));
  }
  return errno != 0 ? Errno() : std::error_code();
}

}  // namespace fp::posix
