/*
 * Implements the FileSystem interface on the Windows API, again behind a single shared instance
 * from RealFileSystem. UTF-16 names go to the wide-character calls unconverted, and failures are
 * taken from GetLastError, which has to be read before another call replaces it. Queries about
 * kind and existence go through one helper that follows links, and identity checks open files the
 * same way. Opened files are wrapped in objects that hold the handle, and copies go through a
 * uniquely named temporary that is then moved over the target.
 */
#include <windows.h>

#include <atomic>

#include "platform/file_system.h"

namespace fp {
namespace {

// wchar_t is 16 bits wide on Windows, so the units match one for one. The pointer belongs to name
// and is valid only while that string lives unchanged.
const wchar_t* W(const std::u16string& name) {
  return reinterpret_cast<const wchar_t*>(name.c_str());
}

std::error_code LastError() { return std::error_code(GetLastError(), std::system_category()); }

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  bool Read(char* buffer, size_t size, size_t* read) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so a request is capped at 0x10000000 bytes (256 MiB). A plain
    // cast would turn a size of 0x100000000 into 0, and the empty read would look like the end of
    // the file. Callers must expect fewer bytes than they asked for.
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) {
      error_ = LastError();
      return false;
    }
    *read = got;
    return true;
  }
  std::error_code Error() const override { return error_; }

 private:
  HANDLE handle_;
  std::error_code error_;
};

// INVALID_HANDLE_VALUE in handle_ marks the file as closed. With owned_ false the object can be
// closed like any other, but the underlying handle stays open for the rest of the process.
class Win32WritableFile final : public WritableFile {
 public:
  // owned is false for the standard output handle, which is not ours to close.
  Win32WritableFile(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE && owned_) CloseHandle(handle_);
  }
  bool Write(std::string_view data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // Sends the data in pieces of at most 256 MiB: 600 MiB goes out as 256, 256 and 88 if each
    // write is accepted whole. A write that accepts nothing ends the loop as a failure, since
    // repeating it could go on forever.
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
      if (!WriteFile(handle_, data.data(), chunk, &written, nullptr) || written == 0) {
        error_ = LastError();
        return false;
      }
      data.remove_prefix(written);
    }
    return true;
  }
  FileResult Sync() override {
    if (handle_ == INVALID_HANDLE_VALUE)
      return std::make_error_code(std::errc::bad_file_descriptor);
    // A handle that is not owned is reported as synced without being flushed.
    if (!owned_ || FlushFileBuffers(handle_)) return {};
    // What is no disk file (a console, a pipe) has nothing to put on disk.
    if (GetFileType(handle_) != FILE_TYPE_DISK) return {};
    return error_ = LastError();
  }
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // For a borrowed handle this succeeds without closing it. Either way the object is marked
    // closed below, so a second Close returns false.
    const bool ok = !owned_ || CloseHandle(handle_);
    if (!ok) error_ = LastError();
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  std::error_code Error() const override { return error_; }

 private:
  HANDLE handle_;
  bool owned_;
  std::error_code error_;
};

// Opens name for querying its identity and attributes only, following links.
HANDLE OpenForQuery(const std::u16string& name) {
  // Access 0 asks for no read or write rights, so the query works even on files others hold open
  // exclusively. FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all.
  return CreateFileW(W(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes of what name finally denotes: a link is followed to its
// target. INVALID_FILE_ATTRIBUTES with the system's error when that fails.
DWORD FollowedAttributes(const std::u16string& name) {
  // This call describes a link itself, not its target. Only reparse points therefore need the
  // slower route of opening a handle, which leads to the target.
  const DWORD attributes = GetFileAttributesW(W(name));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return attributes;
  }
  const HANDLE handle = OpenForQuery(name);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return ok ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool IsDelimiter(char16_t c) { return c == u'\\' || c == u'/' || c == u':'; }

// The directory part of name including its delimiter; empty when none.
std::u16string DirectoryPart(const std::u16string& name) {
  // "C:\a\b" gives "C:\a\", "C:b" gives "C:" and "b" gives an empty string. Since the delimiter is
  // kept, a file name can be appended directly.
  size_t end = name.size();
  while (end > 0 && !IsDelimiter(name[end - 1])) --end;
  return name.substr(0, end);
}

// Windows refuses to delete a read-only file, so the attributes are reset first. CopyFileW carries
// the source's attributes over, so a temporary copy can be read-only.
bool DeleteEvenReadOnly(const std::u16string& name) {
  SetFileAttributesW(W(name), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(W(name));
}

class Win32FileSystem final : public FileSystem {
 public:
  using FileSystem::CreateWrite;
  using FileSystem::KindOf;
  using FileSystem::OpenAppend;
  using FileSystem::OpenRead;

  FileKind KindOf(const std::u16string& name, std::error_code& error) override {
    error.clear();
    const DWORD attributes = FollowedAttributes(name);
    // As any failure gives kMissing, the caller has to look at error to tell absence from a path
    // that could not be queried.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = LastError();
      return FileKind::kMissing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
  }

  bool FileExists(const std::u16string& name) override {
    const DWORD attributes = FollowedAttributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool DirExists(const std::u16string& name) override {
    const DWORD attributes = FollowedAttributes(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes & FILE_ATTRIBUTE_DIRECTORY;
    const DWORD error = GetLastError();
    // The listed errors mean that there is no such directory. Others, such as access denied, leave
    // the question open and count as existing, so ForceDirectories does not try to create that
    // path.
    return !name.empty() && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH &&
           error != ERROR_BAD_PATHNAME && error != ERROR_INVALID_DRIVE;
  }

  // Works from the deepest missing directory outwards by recursion. For "C:\a\b\" the trailing
  // delimiter is dropped, the call for "C:\a\" stops at the parent "C:\" and creates "C:\a", and
  // then "C:\a\b" is created here.
  FileResult ForceDirectories(const std::u16string& name) override {
    if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::u16string path = name;
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    if (DirExists(path)) return {};
    const std::u16string parent = DirectoryPart(path);
    // Stop at a drive ("C:\", "C:") or a root; those are never created.
    if (!parent.empty() && parent != path &&
        !(parent.size() <= 3 && parent.find(u':') != std::u16string::npos)) {
      // The result can be ignored: if the parent is still missing, creating the child fails below
      // and that error is reported.
      ForceDirectories(parent);
    }
    if (CreateDirectoryW(W(path), nullptr)) return {};
    // Saved before DirExists makes calls that overwrite the last error. The second check accepts a
    // directory that another process created in between.
    const std::error_code error = LastError();
    if (DirExists(path)) return {};
    return error;
  }

  FileResult DeleteFile(const std::u16string& name) override {
    if (DeleteFileW(W(name))) return {};
    return LastError();
  }

  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override {
    if (target.empty()) return {CopyOutcome::kTargetUnusable, LastError()};
    // Shared by all copies in the process and atomic, so two threads never draw the same number
    // short of wraparound; the process id in the name separates processes.
    static std::atomic<unsigned> counter{0};
    const std::u16string directory = DirectoryPart(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t unique[40];
      // Process 0x1a4 with counter 0 gives "~fp1a4_0.tmp". Two full 32-bit values in hexadecimal
      // make 24 characters and a terminator, which fits in 40.
      wsprintfW(unique, L"~fp%lx_%x.tmp", GetCurrentProcessId(), counter++);
      const std::u16string temp = directory + reinterpret_cast<const char16_t*>(unique);
      // Fail if the temporary exists, so two copies never share one.
      if (!CopyFileW(W(source), W(temp), TRUE)) {
        // Only a name already taken, perhaps left by an earlier process with the same id, is worth
        // another number. Other errors would recur, so they end the copy at once.
        if (GetLastError() == ERROR_FILE_EXISTS) continue;
        return {CopyOutcome::kFailed, LastError()};
      }
      // The temporary sits in the target's directory, so this is a rename on one volume rather
      // than a second copy. MOVEFILE_WRITE_THROUGH delays the return until the move has reached
      // the disk.
      if (MoveFileExW(W(temp), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {CopyOutcome::kCopied, {}};
      }
      // Taken before the cleanup, whose own calls would replace the error that made the move fail.
      const std::error_code error = LastError();
      DeleteEvenReadOnly(temp);
      return {CopyOutcome::kFailed, error};
    }
    return {CopyOutcome::kFailed, std::make_error_code(std::errc::file_exists)};
  }

  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    return CopyEachAtOnce(*this, std::move(sink));
  }

  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    // MOVEFILE_COPY_ALLOWED is not given, so a source on another volume fails instead of being
    // copied.
    if (MoveFileExW(W(source), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    return LastError();
  }

  FileResult MoveFile(const std::u16string& source, const std::u16string& target) override {
    // Unlike ReplaceFile, this fails when the target exists. MoveFileW itself copies and deletes
    // when a file goes to another volume, so no fallback is needed here.
    if (MoveFileW(W(source), W(target))) return {};
    return LastError();
  }

  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    // Volume serial number and file index together identify a file, so two names for one file
    // match, links included. A name that cannot be opened makes the result false.
    return Identity(a, &ia) && Identity(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    error.clear();
    // Sharing only for reading keeps others from writing to or deleting the file while it is open.
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, so it needs no separate check.
    const HANDLE handle = CreateFileW(W(name), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastError();
      return nullptr;
    }
    return std::make_unique<Win32ReadableFile>(handle);
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    return OpenWritable(name, CREATE_ALWAYS, GENERIC_WRITE, error);
  }

  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override {
    // OPEN_EXISTING refuses to create the file. FILE_APPEND_DATA without general write access
    // makes writes land at the end, so no seek is needed.
    return OpenWritable(name, OPEN_EXISTING, FILE_APPEND_DATA, error);
  }

  std::unique_ptr<WritableFile> StandardOutput() override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // A process without standard output, such as a windowed program, gets a null handle rather
    // than INVALID_HANDLE_VALUE, so both are tested.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32WritableFile>(handle, false);
  }

 private:
  static bool Identity(const std::u16string& name, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE handle = OpenForQuery(name);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, info);
    CloseHandle(handle);
    return ok;
  }

  static std::unique_ptr<WritableFile> OpenWritable(const std::u16string& name, DWORD disposition,
                                                    DWORD access, std::error_code& error) {
    error.clear();
    if (name.empty()) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    // Others may read the file while it is being written, but cannot open it for writing or
    // deletion until the handle is closed.
    const HANDLE handle = CreateFileW(W(name), access, FILE_SHARE_READ, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastError();
      return nullptr;
    }
    return std::make_unique<Win32WritableFile>(handle, true);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  // Built on first use and kept until the program ends; the returned reference stays valid for
  // callers throughout, and ownership stays here.
  static Win32FileSystem file_system;
  return file_system;
}

std::u16string_view PathDelimiters() { return u"\\:"; }

}  // namespace fp
