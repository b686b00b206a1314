/*
 * Implements the FileSystem interface on POSIX system calls and hands out one shared instance
 * through RealFileSystem. Names arrive as UTF-16 and are converted to UTF-8 right at each call,
 * while failures are read from errno into error codes before later calls can overwrite it. Opening
 * a file yields an object that owns its descriptor and keeps the last error it recorded. A copy is
 * built in a temporary file next to the target and renamed into place, and a move that cannot be a
 * plain rename falls back on that copy.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/unicode.h"
#include "platform/file_system.h"

namespace fp {
namespace {

// Returns a temporary string, so a c_str() taken from it is valid only until the end of the full
// expression that holds the system call.
std::string Native(const std::u16string& name) { return Utf16ToUtf8(name); }

// The default argument is evaluated at each call, so Errno() picks up errno as it is at that
// moment. Call it before anything else that may change errno.
std::error_code Errno(int error = errno) { return std::error_code(error, std::system_category()); }

// Retries a system call that a signal interrupted.
template <typename F>
auto Retry(F call) {
  // The type follows the call, int for open and ssize_t for read and write, so large byte counts
  // are not narrowed.
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// A write may accept only part of the data, as pipes and nearly full disks do. Of 100 bytes with
// 60 accepted, the loop drops those 60 and offers the other 40. Empty data succeeds without a
// system call.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = Retry([&] { return ::write(fd, data.data(), data.size()); });
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }
  // Makes one read, so *read may be less than size before the end of the file; zero for a nonzero
  // size means the end. On failure *read is left untouched.
  bool Read(char* buffer, size_t size, size_t* read) override {
    const ssize_t n = Retry([&] { return ::read(fd_, buffer, size); });
    if (n < 0) {
      error_ = Errno();
      return false;
    }
    *read = static_cast<size_t>(n);
    return true;
  }
  std::error_code Error() const override { return error_; }

 private:
  int fd_;
  std::error_code error_;
};

// Owns fd_ until Close, after which fd_ is -1 and further writes, syncs and closes fail.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(std::string_view data) override {
    if (fd_ >= 0 && WriteAll(fd_, data)) return true;
    error_ = Errno(fd_ < 0 ? EBADF : errno);
    return false;
  }
  FileResult Sync() override {
    if (fd_ < 0) return Errno(EBADF);
    // EINVAL and EROFS come from descriptors that do not support syncing, such as a pipe or
    // terminal, so there is nothing to flush and that counts as success.
    if (::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS) return {};
    return error_ = Errno();
  }
  bool Close() override {
    if (fd_ < 0) return false;
    // Not wrapped in Retry: Linux releases the descriptor even when close reports an interruption,
    // and a second close could hit a descriptor another thread has just been given. For the same
    // reason fd_ is reset whatever the result.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) error_ = Errno();
    return result == 0;
  }
  std::error_code Error() const override { return error_; }

 private:
  int fd_;
  std::error_code error_;
};

// The directory part of name, "." when there is none.
std::string DirectoryOf(const std::string& name) {
  // "a/b.txt" gives "a", "b.txt" gives ".", and "/b.txt" gives "/", since cutting at position 0
  // would leave an empty name.
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Copies every byte of in to out; false on the first failed read or write.
bool CopyContents(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(in, buffer, sizeof buffer); });
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

// Writes a complete copy of the open source into a fresh file beside target
// and renames it over target. On any failure the partial copy is removed.
bool CopyBesideAndReplace(int in, const struct stat& source_stat, const std::string& target) {
  // The copy must lie in the target's directory because rename works only within one file system.
  // mkstemp replaces the X characters in place, so temp afterwards holds the real name.
  std::string temp = DirectoryOf(target) + "/.fileplacer-XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) return false;
  struct timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
  // Mode and times come after the contents, because writing updates the modification time and can
  // clear set-user-ID bits, and mkstemp creates the file with owner access only. The sync comes
  // before the rename so that a crash cannot leave the target name on unwritten data.
  bool ok = CopyContents(in, out) && ::fchmod(out, source_stat.st_mode & 07777) == 0 &&
            ::futimens(out, times) == 0 && ::fsync(out) == 0;
  // The close stands first so that it runs even when an earlier step failed; its own failure can
  // report a lost write.
  ok = (::close(out) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Holds no state of its own. The using declarations keep the base class overloads visible, which
// the overrides of the same names would otherwise hide; FileExists relies on this for the
// one-argument KindOf.
class PosixFileSystem final : public FileSystem {
 public:
  using FileSystem::CreateWrite;
  using FileSystem::KindOf;
  using FileSystem::OpenAppend;
  using FileSystem::OpenRead;

  FileKind KindOf(const std::u16string& name, std::error_code& error) override {
    error.clear();
    struct stat st;
    // Any stat failure gives kMissing, so only error tells an absent file from, say, an unreadable
    // path.
    if (::stat(Native(name).c_str(), &st) != 0) {
      error = Errno();
      return FileKind::kMissing;
    }
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
  }

  bool FileExists(const std::u16string& name) override {
    return KindOf(name) == FileKind::kRegular;
  }

  bool DirExists(const std::u16string& name) override {
    struct stat st;
    if (::stat(Native(name).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // When the path cannot be examined, for example for lack of permission, the directory is taken
    // to exist. Only errors that prove its absence, or an empty name, give false.
    return errno != ENOENT && errno != ENOTDIR && !name.empty();
  }

  FileResult ForceDirectories(const std::u16string& name) override {
    if (name.empty()) return Errno(ENOENT);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(Native(name)), error);
    // The outcome is judged by what is there now, so a directory that already existed or that
    // another process just made counts as success.
    if (KindOf(name) == FileKind::kDirectory) return {};
    return error ? error : Errno(ENOTDIR);
  }

  FileResult DeleteFile(const std::u16string& name) override {
    if (::unlink(Native(name).c_str()) == 0) return {};
    return Errno();
  }

  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override {
    // Without this check DirectoryOf would turn the empty name into "." and a whole copy would be
    // made before the rename failed.
    if (target.empty()) return {CopyOutcome::kTargetUnusable, Errno(ENOENT)};
    const int in = Retry([&] { return ::open(Native(source).c_str(), O_RDONLY | O_CLOEXEC); });
    if (in < 0) return {CopyOutcome::kSourceUnusable, Errno()};
    struct stat st;
    // fstat asks the open descriptor rather than the name, so mode and times belong to the very
    // file being read even if the name is replaced meanwhile.
    const bool ok = ::fstat(in, &st) == 0 && !S_ISDIR(st.st_mode) &&
                    CopyBesideAndReplace(in, st, Native(target));
    const std::error_code error = Errno();
    ::close(in);
    if (ok) return {CopyOutcome::kCopied, {}};
    return {CopyOutcome::kFailed, error};
  }

  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    return CopyEachAtOnce(*this, std::move(sink));
  }

  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    if (::rename(Native(source).c_str(), Native(target).c_str()) == 0) return {};
    return Errno();
  }

  FileResult MoveFile(const std::u16string& source, const std::u16string& target) override {
    const std::string from = Native(source), to = Native(target);
    // RENAME_NOREPLACE makes the kernel check for the target and rename in one step, so an
    // existing target is refused with EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    const int error = errno;
    if (error != EXDEV && error != EINVAL && error != ENOSYS) return Errno(error);
    // The file system cannot rename without replacing, or the move crosses
    // volumes: check for the target by hand, then rename or copy and delete.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link at the target also counts as
    // existing.
    if (::lstat(to.c_str(), &st) == 0) return Errno(EEXIST);
    if (error != EXDEV) return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult() : Errno();
    const CopyReport copied = CopyFile(source, target);
    if (!copied) return copied.error;
    // The source goes only after the copy is complete. If this unlink fails, both files remain and
    // the error is returned.
    return ::unlink(from.c_str()) == 0 ? FileResult() : Errno();
  }

  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    struct stat sa, sb;
    // Device and inode together identify a file, so hard links and symbolic links to one file
    // compare equal. If either name cannot be examined the answer is false.
    return ::stat(Native(a).c_str(), &sa) == 0 && ::stat(Native(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    error.clear();
    const int fd = Retry([&] { return ::open(Native(name).c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
      error = Errno();
      return nullptr;
    }
    struct stat st;
    // Opening a directory for reading succeeds on POSIX and only the reads fail, so it is turned
    // away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      error = Errno(EISDIR);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixReadableFile>(fd);
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    return OpenWritable(name, O_WRONLY | O_CREAT | O_TRUNC, error);
  }

  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override {
    // Without O_CREAT the file must already exist. O_APPEND moves to the current end before each
    // write, even if another process has extended the file.
    return OpenWritable(name, O_WRONLY | O_APPEND, error);
  }

  std::unique_ptr<WritableFile> StandardOutput() override {
    // Duplicates standard output to a free descriptor numbered 3 or higher, so closing the
    // returned file leaves the process's own standard output open.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWritableFile>(fd);
  }

 private:
  static std::unique_ptr<WritableFile> OpenWritable(const std::u16string& name, int flags,
                                                    std::error_code& error) {
    error.clear();
    // 0666 applies only when the file is created, and the process umask takes bits away from it:
    // with umask 022 the result is 0644.
    const int fd = Retry([&] { return ::open(Native(name).c_str(), flags | O_CLOEXEC, 0666); });
    if (fd < 0) {
      error = Errno();
      return nullptr;
    }
    return std::make_unique<PosixWritableFile>(fd);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  // Constructed on the first call, which C++ makes safe across threads; callers share the object
  // and must not delete it.
  static PosixFileSystem file_system;
  return file_system;
}

std::u16string_view PathDelimiters() { return u"/"; }

}  // namespace fp
