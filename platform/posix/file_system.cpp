// The POSIX file system.

#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine.h"
#include "platform/posix/copy_engine_internal.h"
#include "platform/posix/file_swap.h"
#include "platform/posix/unique_fd.h"

namespace fp {
namespace {

using posix::Errno;
using posix::FolderOf;
using posix::Native;
using posix::Retry;
using posix::WriteAll;

class PosixReadableFile final : public ReadableFile {
 public:
  // Recorded in reading while open, so no copy writes into it in place.
  PosixReadableFile(UniqueFd fd, const struct stat& st, std::shared_ptr<FilesBeingRead> reading)
      : fd_(std::move(fd)),
        device_(st.st_dev),
        inode_(st.st_ino),
        size_(static_cast<uint64_t>(st.st_size)),
        links_(static_cast<uint64_t>(st.st_nlink)),
        reading_(std::move(reading)) {
    reading_->Add(device_, inode_);
  }
  ~PosixReadableFile() override { reading_->Remove(device_, inode_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;
  bool Read(char* buffer, size_t size, size_t* read) override {
    const ssize_t n = Retry([&] { return ::read(fd_.Get(), buffer, size); });
    if (n < 0) {
      error_ = Errno();
      return false;
    }
    *read = static_cast<size_t>(n);
    return true;
  }
  std::error_code Error() const override { return error_; }
  // As the file was when opened.
  FileResult Facts(ContentFacts* facts) override {
    facts->size = size_;
    facts->links = links_;
    facts->id = FileId{static_cast<uint64_t>(device_), 0, static_cast<uint64_t>(inode_)};
    return {};
  }

 private:
  UniqueFd fd_;
  dev_t device_;
  ino_t inode_;
  uint64_t size_;
  uint64_t links_;
  std::shared_ptr<FilesBeingRead> reading_;
  std::error_code error_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Write(std::string_view data) override {
    if (fd_ && WriteAll(fd_.Get(), data)) return true;
    error_ = Errno(fd_ ? errno : EBADF);
    return false;
  }
  FileResult Sync() override {
    if (!fd_) return Errno(EBADF);
    // A pipe or terminal has nothing to put on disk.
    if (::fsync(fd_.Get()) == 0 || errno == EINVAL || errno == EROFS) return {};
    return error_ = Errno();
  }
  bool Close() override {
    if (!fd_) return false;
    if (fd_.Close()) return true;
    error_ = Errno();
    return false;
  }
  std::error_code Error() const override { return error_; }

 private:
  UniqueFd fd_;
  std::error_code error_;
};

// Whether mkdir's failure with error still leaves a folder at path.
bool FolderStands(const std::string& path, int error) {
  struct stat st;
  return error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the folder path (no trailing separator) and each missing parent.
// The folder itself is tried first and its parents only when it cannot be
// made for their lack, so a start-up that makes its settings folder costs
// one call per folder made.
FileResult MakeFolders(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (FolderStands(path, error)) return {};
  if (error == EEXIST) return Errno(ENOTDIR);
  const std::string parent = FolderOf(path);
  if (error != ENOENT || parent == path || parent == "." || parent == "/") return Errno(error);
  if (const FileResult made = MakeFolders(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  return FolderStands(path, error) ? FileResult() : Errno(error);
}

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem(const KernelFeatures& features, CopyRoutes* routes) : engine_(features, routes) {}

  using FileSystem::CreateWrite;
  using FileSystem::KindOf;
  using FileSystem::OpenAppend;
  using FileSystem::OpenRead;

  FileKind KindOf(const std::u16string& name, std::error_code& error) override {
    error.clear();
    const Native native(name);
    struct stat st;
    if (!native.ok || ::stat(native.c_str(), &st) != 0) {
      error = Errno(native.ok ? errno : EINVAL);
      return FileKind::kMissing;
    }
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
  }

  bool FileExists(const std::u16string& name) override {
    return KindOf(name) == FileKind::kRegular;
  }

  FileResult SizeOf(const std::u16string& name, uint64_t* size) override {
    *size = 0;
    const Native native(name);
    struct stat st;
    if (!native.ok) return Errno(EINVAL);
    if (::stat(native.c_str(), &st) != 0) return Errno();
    if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
    *size = static_cast<uint64_t>(st.st_size);
    return {};
  }

  bool DirExists(const std::u16string& name) override {
    std::error_code error;
    const FileKind kind = KindOf(name, error);
    if (kind != FileKind::kMissing) return kind == FileKind::kDirectory;
    return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory &&
           error != std::errc::invalid_argument && !name.empty();
  }

  FileResult ForceDirectories(const std::u16string& name) override {
    const Native native(name);
    if (!native.ok) return Errno(EINVAL);
    if (name.empty()) return Errno(ENOENT);
    engine_.NoteChange();
    std::string path = native.text;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return MakeFolders(path);
  }

  FileResult CreateFolders(const std::u16string& name, const FolderHook& before_each) override {
    if (!Native(name).ok) return Errno(EINVAL);
    if (name.empty()) return Errno(ENOENT);
    engine_.NoteChange();
    // Folder by folder from the outermost, so each one made is announced
    // before it exists and each link on the way is looked at.
    for (size_t at = name[0] == u'/' ? 1 : 0; at <= name.size();) {
      size_t end = name.find(u'/', at);
      if (end == std::u16string::npos) end = name.size();
      if (end > at) {
        const std::u16string folder = name.substr(0, end);
        const Native native(folder);
        struct stat st;
        if (::lstat(native.c_str(), &st) == 0) {
          if (S_ISLNK(st.st_mode) && !posix::MayFollow(FolderOf(native.text), st)) {
            return Errno(EACCES);
          }
          if (::stat(native.c_str(), &st) != 0) return Errno();
          if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
        } else if (errno != ENOENT) {
          return Errno();
        } else {
          if (before_each) {
            if (const FileResult told = before_each(folder); !told) return told;
          }
          if (::mkdir(native.c_str(), 0777) != 0) {
            // Made meanwhile by someone else: what counts is that it stands.
            const int error = errno;
            if (error != EEXIST || ::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
              return Errno(error);
            }
          }
        }
      }
      at = end + 1;
    }
    return {};
  }

  FileResult RemoveEmptyFolder(const std::u16string& name) override {
    const Native native(name);
    if (!native.ok) return Errno(EINVAL);
    engine_.NoteChange();
    if (::rmdir(native.c_str()) == 0) return {};
    // Some systems say "exists" for a folder that is not empty.
    return Errno(errno == EEXIST ? ENOTEMPTY : errno);
  }

  FileResult FactsOf(const std::u16string& name, ContentFacts* facts) override {
    const Native native(name);
    if (!native.ok) return Errno(EINVAL);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
    facts->size = static_cast<uint64_t>(st.st_size);
    facts->links = static_cast<uint64_t>(st.st_nlink);
    facts->id = FileId{static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)};
    return {};
  }

  FileResult SettleUnchanged(const std::u16string& source, const std::u16string& target) override {
    const Native from(source);
    const Native to(target);
    if (!from.ok || !to.ok) return Errno(EINVAL);
    struct stat source_st;
    if (::stat(from.c_str(), &source_st) != 0) return Errno();
    // Opened for reading only, which the file's owner needs no more than
    // the time and mode changes need; a FIFO there never holds the open.
    const UniqueFd fd(::open(to.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return Errno();
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return Errno();
    if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
    bool changed = false;
    const std::error_code settled = posix::SettleKept(fd.Get(), st, source_st.st_mtim, &changed);
    if (changed) engine_.NoteChange();
    return settled;
  }

  // A file in use never blocks a rename here, so nothing waits for a
  // restart.
  FileResult ReplaceAtRestart(const std::u16string& /*source*/,
                              const std::u16string& /*target*/) override {
    return Errno(ENOSYS);
  }

  FileResult DeleteFile(const std::u16string& name) override {
    const Native native(name);
    if (!native.ok) return Errno(EINVAL);
    engine_.NoteChange();
    if (::unlink(native.c_str()) == 0) return {};
    return Errno();
  }

  // A file in use is unlinked like any other: its users keep what they
  // have open.
  FileResult RemoveWhenFree(const std::u16string& name, Removal* removal) override {
    *removal = {};
    return DeleteFile(name);
  }

  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override {
    engine_.WaitForTargetsInUse(TargetsInUseWait());
    return engine_.CopyFile(source, target);
  }

  CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target) override {
    return engine_.CopyToNewFile(source, target);
  }

  bool IsLink(const std::u16string& name) override {
    const Native native(name);
    struct stat st;
    return native.ok && ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  // The batch's copies wait within the budget set when it begins.
  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    engine_.WaitForTargetsInUse(TargetsInUseWait());
    return engine_.BeginCopy(std::move(sink));
  }

  // Each job's target is compared inside the batch, with the source it has
  // open to copy from and the target it looked up anyway: a job costs the
  // reads of both files and the target's open, no look-up more.
  std::unique_ptr<CopyBatch> BeginCopyKeepingIdentical(CopyReportSink sink) override {
    engine_.WaitForTargetsInUse(TargetsInUseWait());
    return engine_.BeginCopy(std::move(sink), IdenticalTargets::kKeep);
  }

  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    const Native from(source), to(target);
    if (!from.ok || !to.ok) return Errno(EINVAL);
    engine_.NoteChange();
    // Only a regular file or a link is replaced, even when something else
    // took the name since the caller looked.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return Errno();
    // The rename is on disk before this returns: the folder is synced, or,
    // where it may not be read (mode 0733), the whole file system.
    UniqueFd folder(::open(FolderOf(to.text).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) return ::fsync(folder.Get()) == 0 ? FileResult() : Errno();
    UniqueFd file(::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file)
      file.Reset(::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file) return engine_.SyncFileSystemOf(file.Get());
    // Not even the file may be opened: sync everything.
    ::sync();
    return {};
  }

  bool WritableWhereReplaceRefused(const std::error_code& error) override {
    return error.category() == std::system_category() &&
           (error.value() == EPERM || error.value() == EBUSY);
  }

  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    const Native na(a), nb(b);
    struct stat sa, sb;
    return na.ok && nb.ok && ::stat(na.c_str(), &sa) == 0 && ::stat(nb.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    // Non-blocking, so a FIFO or device named here cannot hold the open.
    UniqueFd fd = Open(name, O_RDONLY, error);
    if (!fd) return nullptr;
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      error = Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      return nullptr;
    }
    // The flag stays: it has no effect on a regular file's reads, and
    // clearing it took two calls a file.
    return std::make_unique<PosixReadableFile>(std::move(fd), st, engine_.Reading());
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    engine_.NoteChange();
    return Writable(Open(name, O_WRONLY | O_CREAT | O_TRUNC, error));
  }

  std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                          std::error_code& error) override {
    engine_.NoteChange();
    // O_EXCL fails on any name that exists, a link included, and never
    // follows one.
    return Writable(Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, error));
  }

  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override {
    engine_.NoteChange();
    return Writable(Open(name, O_WRONLY | O_APPEND, error));
  }

  std::unique_ptr<WritableFile> StandardOutput() override {
    UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd) return nullptr;
    return std::make_unique<PosixWritableFile>(std::move(fd));
  }

  FileResult IdentityOf(const std::u16string& name, FileId* id) override {
    return posix::IdentityOf(name, id);
  }

  FileResult DeleteFileIfSame(const std::u16string& name, const FileId& id) override {
    engine_.NoteChange();
    return posix::DeleteFileIfSame(name, id);
  }

  FileResult ResolveTarget(const std::u16string& target, std::u16string* resolved) override {
    return posix::ResolveTarget(target, resolved);
  }

  FileResult FindTargetEntry(const std::u16string& target, TargetEntry* entry) override {
    posix::LookedUp looked_up;
    const std::error_code error = posix::FindTargetEntry(target, entry, &looked_up);
    if (!error) {
      engine_.NoteLookedUp(looked_up.folder, looked_up.folder_st);
      engine_.NoteLookedUp(looked_up.file, looked_up.file_st);
      if (looked_up.given != looked_up.file)
        engine_.NoteLookedUp(looked_up.given, looked_up.file_st);
    }
    return error;
  }

  CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                       const std::u16string& like) override {
    return engine_.StageCopy(source, stage, like);
  }

  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override {
    engine_.NoteChange();
    return posix::RenameFile(source, target);
  }

  FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) override {
    engine_.NoteChange();
    return posix::ExchangeFiles(a, b);
  }

  CopyReport StageUnnamed(const std::u16string& source, const std::u16string& beside,
                          const std::u16string& like, std::unique_ptr<UnnamedCopy>* copy) override {
    return engine_.StageUnnamed(source, beside, like, copy);
  }

  FileResult PlaceStaged(const std::u16string& stage, const std::u16string& target,
                         Placing placing) override {
    engine_.NoteChange();
    return posix::PlaceStaged(stage, target, placing);
  }

  FileResult LinkFile(const std::u16string& existing, const std::u16string& link) override {
    engine_.NoteChange();
    return posix::LinkFile(existing, link);
  }

  FileResult SyncNames(const std::u16string& name) override {
    return posix::SyncNames(name, [this](int fd) { return engine_.SyncChangesOf(fd); });
  }
  // syncfs writes every dirty page of the file system, and CreateWrite and
  // RenameFile note a change, so the sync after them is never skipped.
  bool SyncNamesCoversWrites() const override { return true; }
  bool SyncNamesCoversFileSystem() const override { return true; }

  std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) override {
    engine_.NoteChange();
    return posix::TryLock(name, error);
  }

  FileResult ListNames(const std::u16string& folder, std::u16string_view prefix,
                       std::vector<std::u16string>* leaves) override {
    return posix::ListNames(folder, prefix, leaves);
  }

  FileResult CheckPrivateFolder(const std::u16string& name) override {
    return posix::CheckPrivateFolder(name);
  }

 protected:
  void CopyProgressReceiverChanged(CopyProgress* progress) override {
    engine_.ReportCopyProgress(progress);
  }

 private:
  // Opens name without waiting: a FIFO that nobody reads fails to open for
  // writing (ENXIO) rather than hold the program.
  static UniqueFd Open(const std::u16string& name, int flags, std::error_code& error) {
    error.clear();
    const Native native(name);
    if (!native.ok) {
      error = Errno(EINVAL);
      return UniqueFd();
    }
    UniqueFd fd(Retry(
        [&] { return ::open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); }));
    if (!fd) error = Errno();
    return fd;
  }

  static std::unique_ptr<WritableFile> Writable(UniqueFd fd) {
    if (!fd) return nullptr;
    posix::ClearNonBlocking(fd.Get());
    return std::make_unique<PosixWritableFile>(std::move(fd));
  }

  CopyEngine engine_;
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem(const KernelFeatures& features,
                                                CopyRoutes* routes) {
  return std::make_unique<PosixFileSystem>(features, routes);
}

FileSystem& RealFileSystem() {
  static PosixFileSystem file_system(KernelFeatures{}, nullptr);
  return file_system;
}

// Look-ups take no lock a copy needs, and the files being read are
// recorded under a mutex.
FileSystem* RealFileSystemBesideCopies() { return &RealFileSystem(); }

std::u16string_view PathDelimiters() { return u"/"; }

}  // namespace fp
