// The Win32 file system.

#include "platform/file_system.h"

#include "platform/win32/copy_batch.h"
#include "platform/win32/copy_file.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/file_swap.h"
#include "platform/win32/in_use.h"
#include "platform/win32/link_guard.h"
#include "platform/win32/long_name.h"
#include "platform/win32/prelude.h"
#include "platform/win32/remove_file.h"
#include "platform/win32/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_names.h"

// Every name passes SystemName before it reaches a file function: full, in
// the "\\?\" form, so no length limit applies but the system's own; a name
// with a NUL is refused there.
namespace fp::win32 {
namespace {

constexpr DWORD kMaxChunk = 0x10000000;

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(UniqueHandle handle) : handle_(std::move(handle)) {}
  bool Read(char* buffer, size_t size, size_t* read) override {
    DWORD got = 0;
    const DWORD want = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
    if (!ReadFile(handle_.Get(), buffer, want, &got, nullptr)) {
      error_ = LastError();
      return false;
    }
    *read = got;
    return true;
  }
  std::error_code Error() const override { return error_; }
  FileResult Facts(ContentFacts* facts) override {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_.Get(), &information)) return LastError();
    facts->size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    facts->links = information.nNumberOfLinks;
    facts->id = FileId{information.dwVolumeSerialNumber, 0,
                       (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return {};
  }

 private:
  UniqueHandle handle_;
  std::error_code error_;
};

// Whether a writable file closes its handle: the standard output handle is
// not ours to close.
enum class Ownership { kOwned, kBorrowed };

class Win32WritableFile final : public WritableFile {
 public:
  Win32WritableFile(HANDLE handle, Ownership ownership)
      : handle_(handle), owned_(ownership == Ownership::kOwned) {}
  ~Win32WritableFile() override {
    if (!owned_) handle_.Release();
  }
  bool Write(std::string_view data) override {
    if (!handle_) return Fail(SystemError(ERROR_INVALID_HANDLE));
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(data.size());
      if (!WriteFile(handle_.Get(), data.data(), chunk, &written, nullptr))
        return Fail(LastError());
      if (written == 0) return Fail(SystemError(ERROR_WRITE_FAULT));
      data.remove_prefix(written);
    }
    return true;
  }
  FileResult Sync() override {
    if (!handle_) {
      Fail(SystemError(ERROR_INVALID_HANDLE));
      return error_;
    }
    // A console or a pipe has no disk to flush to.
    if (GetFileType(handle_.Get()) != FILE_TYPE_DISK) return {};
    if (FlushFileBuffers(handle_.Get())) return {};
    Fail(LastError());
    return error_;
  }
  bool Close() override {
    if (!handle_) return Fail(SystemError(ERROR_INVALID_HANDLE));
    if (!owned_) {
      handle_.Release();
      return true;
    }
    if (CloseHandle(handle_.Release())) return true;
    return Fail(LastError());
  }
  std::error_code Error() const override { return error_; }

 private:
  bool Fail(std::error_code error) {
    error_ = error;
    return false;
  }

  UniqueHandle handle_;
  bool owned_;
  std::error_code error_;
};

class Win32FileSystem final : public FileSystem {
 public:
  using FileSystem::CreateWrite;
  using FileSystem::KindOf;
  using FileSystem::OpenAppend;
  using FileSystem::OpenRead;

  FileKind KindOf(const std::u16string& name, std::error_code& error) override {
    const std::u16string system = SystemName(name, error);
    if (error) return FileKind::kMissing;
    // Told by the name alone: opening a port or a console may change it.
    if (IsWindowsDeviceName(system)) return FileKind::kOther;
    UniqueHandle handle = OpenToExamine(system, error);
    if (handle) return Examine(handle.Get(), Identity::kSkip).kind;
    // No right to open it, but maybe to see it listed in its folder.
    if (error == std::errc::permission_denied) {
      const DWORD attributes = GetFileAttributesW(W(system));
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error.clear();
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
      }
    }
    return FileKind::kMissing;
  }

  bool FileExists(const std::u16string& name) override {
    return KindOf(name) == FileKind::kRegular;
  }

  FileResult SizeOf(const std::u16string& name, uint64_t* size) override {
    *size = 0;
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error) return error;
    if (IsWindowsDeviceName(system)) return NotRegularError(FileKind::kOther);
    UniqueHandle handle = OpenToExamine(system, error);
    if (!handle) return error;
    const FileFacts facts = Examine(handle.Get(), Identity::kSkip);
    if (facts.kind != FileKind::kRegular) return NotRegularError(facts.kind);
    *size = facts.size;
    return {};
  }

  bool DirExists(const std::u16string& name) override {
    std::error_code error;
    const FileKind kind = KindOf(name, error);
    if (kind != FileKind::kMissing) return kind == FileKind::kDirectory;
    return !name.empty() && error != std::errc::no_such_file_or_directory &&
           error != std::errc::invalid_argument && error != std::errc::no_such_device;
  }

  // A folder's name in the system's form, without trailing separators but
  // its root's, and the length of that root: what the folder makers walk.
  static FileResult FolderName(const std::u16string& name, std::u16string* path, size_t* root) {
    std::error_code error;
    *path = SystemName(name, error);
    if (error) return error;
    if (IsWindowsDeviceName(*path)) return NotRegularError(FileKind::kOther);
    *root = ExtendedLengthRootSize(*path);
    while (path->size() > *root && path->size() > 1 && path->back() == u'\\') path->pop_back();
    return {};
  }

  FileResult ForceDirectories(const std::u16string& name) override {
    std::u16string path;
    size_t root = 0;
    if (const FileResult named = FolderName(name, &path, &root); !named) return named;
    return CreateFolderAndParents(path, root);
  }

  FileResult CreateFolders(const std::u16string& name, const FolderHook& before_each) override {
    std::u16string path;
    size_t root = 0;
    if (const FileResult named = FolderName(name, &path, &root); !named) return named;
    // Folder by folder from the outermost, so each one made is announced
    // before it exists. Windows has no sticky folders: a link on the way is
    // guarded by the ACLs of the folder that holds it.
    for (size_t at = root; at <= path.size();) {
      size_t end = path.find(u'\\', at);
      if (end == std::u16string::npos) end = path.size();
      if (end > at) {
        const std::u16string folder = path.substr(0, end);
        const DWORD attributes = GetFileAttributesW(W(folder));
        if (attributes == INVALID_FILE_ATTRIBUTES) {
          const DWORD code = GetLastError();
          if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return SystemError(code);
          }
          if (before_each) {
            if (const FileResult told = before_each(folder); !told) return told;
          }
          if (!CreateDirectoryW(W(folder), nullptr)) {
            // Made meanwhile by someone else: what counts is that it stands.
            const DWORD made = GetLastError();
            const DWORD now = GetFileAttributesW(W(folder));
            if (made != ERROR_ALREADY_EXISTS || now == INVALID_FILE_ATTRIBUTES ||
                !(now & FILE_ATTRIBUTE_DIRECTORY)) {
              return SystemError(made);
            }
          }
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return std::make_error_code(std::errc::not_a_directory);
        }
      }
      at = end + 1;
    }
    return {};
  }

  FileResult RemoveEmptyFolder(const std::u16string& name) override {
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error) return error;
    const DWORD attributes = GetFileAttributesW(W(system));
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    // A link or junction there is not the folder that was made.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return std::make_error_code(std::errc::not_a_directory);
    }
    if (RemoveDirectoryW(W(system))) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_DIR_NOT_EMPTY) return std::make_error_code(std::errc::directory_not_empty);
    return SystemError(code);
  }

  FileResult FactsOf(const std::u16string& name, ContentFacts* facts) override {
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error) return error;
    const UniqueHandle handle = OpenToExamine(system, error);
    if (!handle) return error;
    const FileFacts examined = Examine(handle.Get(), Identity::kSkip);
    if (examined.kind != FileKind::kRegular) return NotRegularError(examined.kind);
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle.Get(), &information)) return LastError();
    facts->size = examined.size;
    facts->links = information.nNumberOfLinks;
    facts->id = FileId{information.dwVolumeSerialNumber, 0,
                       (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return {};
  }

  FileResult SettleUnchanged(const std::u16string& source, const std::u16string& target) override {
    std::error_code error;
    const auto [from, to] = SystemNames(source, target, error);
    if (error) return error;
    const UniqueHandle source_handle = OpenToExamine(from, error);
    if (!source_handle) return error;
    const FileFacts source_facts = Examine(source_handle.Get(), Identity::kSkip);
    // Others may go on using the target meanwhile.
    const UniqueHandle handle(CreateFileW(W(to), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError();
    const FileFacts facts = Examine(handle.Get(), Identity::kSkip);
    if (facts.kind != FileKind::kRegular) return NotRegularError(facts.kind);
    // A copy refuses a read-only or hidden target, as the system's own copy
    // does; leaving one alone must not turn that refusal into success.
    if (facts.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) {
      return std::make_error_code(std::errc::permission_denied);
    }
    if (CompareFileTime(&facts.last_write, &source_facts.last_write) == 0) return {};
    if (!SetFileTime(handle.Get(), nullptr, nullptr, &source_facts.last_write)) return LastError();
    // A handle without the right to write data cannot be flushed; the
    // change is then in the file system's own log, which reaches the disk
    // with the run's later flushes (docs/windows.md).
    static_cast<void>(FlushFileBuffers(handle.Get()));
    return {};
  }

  FileResult ReplaceAtRestart(const std::u16string& source, const std::u16string& target) override {
    std::error_code error;
    const auto [from, to] = SystemNames(source, target, error);
    if (error) return error;
    if (MoveFileExW(W(from), W(to), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
      return {};
    }
    return LastError();
  }

  FileResult DeleteFile(const std::u16string& name) override {
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error) return error;
    return win32::DeleteFile(system);
  }

  FileResult RemoveWhenFree(const std::u16string& name, Removal* removal) override {
    return win32::RemoveWhenFree(name, removal);
  }

  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override {
    return win32::CopyFile(source, target, TargetsInUseWait(), CopyProgressReceiver());
  }

  CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target) override {
    return win32::CopyFile(source, target, nullptr, CopyProgressReceiver(),
                           win32::Naming::kNewName);
  }

  bool IsLink(const std::u16string& name) override {
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error) return false;
    const DWORD attributes = GetFileAttributesW(W(system));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    return win32::BeginCopy(*this, std::move(sink));
  }

  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    std::error_code error;
    const auto [from, to] = SystemNames(source, target, error);
    if (error) return error;
    if (IsWindowsDeviceName(from) || IsWindowsDeviceName(to)) {
      return NotRegularError(FileKind::kOther);
    }
    RemoveAsideFiles(FolderOf(to));
    // One step, on disk when it returns; a target held open without delete
    // sharing refuses it, exactly as it refuses being deleted. That may end
    // in a moment, so it is tried again within the run's wait budget.
    InUseWait* const wait = TargetsInUseWait();
    TargetWait waiting(wait, target);
    return RenameWhenFree(from, to, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
                          waiting, wait);
  }

  // A rename refused over a file is the "in use" case: the copy waits beside
  // it (a target that may be written while held is written in place by the
  // copy itself).
  bool WritableWhereReplaceRefused(const std::error_code&) override { return false; }

  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    FileFacts fa, fb;
    return Identity(a, &fa) && Identity(b, &fb) && SameIdentity(fa, fb);
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    const std::u16string system = SystemName(name, error);
    if (error) return nullptr;
    if (IsWindowsDeviceName(system)) {
      error = NotRegularError(FileKind::kOther);
      return nullptr;
    }
    UniqueHandle handle(CreateFileW(W(system), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
      error = LastError();
      return nullptr;
    }
    if (const FileKind kind = Examine(handle.Get(), Identity::kSkip).kind;
        kind != FileKind::kRegular) {
      error = NotRegularError(kind);
      return nullptr;
    }
    return std::make_unique<Win32ReadableFile>(std::move(handle));
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    return OpenWritable(name, CREATE_ALWAYS, GENERIC_WRITE, error);
  }

  std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                          std::error_code& error) override {
    // CREATE_NEW fails on any name that exists; opening the reparse point
    // itself keeps a link there from being followed.
    return OpenWritable(name, CREATE_NEW, GENERIC_WRITE, error, FILE_FLAG_OPEN_REPARSE_POINT);
  }

  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override {
    return OpenWritable(name, OPEN_EXISTING, FILE_APPEND_DATA, error);
  }

  std::unique_ptr<WritableFile> StandardOutput() override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32WritableFile>(handle, Ownership::kBorrowed);
  }
  FileResult IdentityOf(const std::u16string& name, FileId* id) override {
    return win32::IdentityOf(name, id);
  }

  FileResult ResolveTarget(const std::u16string& target, std::u16string* resolved) override {
    return win32::ResolveTarget(target, resolved);
  }

  FileResult FindTargetEntry(const std::u16string& target, TargetEntry* entry) override {
    return win32::FindTargetEntry(target, entry);
  }

  CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                       const std::u16string& like) override {
    return win32::StageCopy(source, stage, like, CopyProgressReceiver());
  }

  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override {
    return win32::RenameFile(source, target, TargetsInUseWait());
  }

  FileResult PlaceStaged(const std::u16string& stage, const std::u16string& target,
                         Placing placing) override {
    if (placing == Placing::kSwapWithOld) return ExchangeFiles(stage, target);
    return win32::PlaceStaged(stage, target, TargetsInUseWait());
  }

  // Windows renames one name at a time: the caller renames twice.
  FileResult ExchangeFiles(const std::u16string&, const std::u16string&) override {
    return std::make_error_code(std::errc::function_not_supported);
  }

  FileResult LinkFile(const std::u16string& existing, const std::u16string& link) override {
    return win32::LinkFile(existing, link);
  }

  FileResult SyncNames(const std::u16string& name) override { return win32::SyncNames(name); }

  std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) override {
    return win32::TryLock(name, error);
  }

  // The per-user folders lie in the user's profile, which the system's
  // ACLs keep others from changing.
  FileResult ListNames(const std::u16string& folder, std::u16string_view prefix,
                       std::vector<std::u16string>* leaves) override {
    return win32::ListNames(folder, prefix, leaves);
  }

  FileResult CheckPrivateFolder(const std::u16string& /*name*/) override { return {}; }

 private:
  static bool Identity(const std::u16string& name, FileFacts* facts) {
    std::error_code error;
    const std::u16string system = SystemName(name, error);
    if (error || IsWindowsDeviceName(system)) return false;
    UniqueHandle handle = OpenToExamine(system, error);
    if (!handle) return false;
    *facts = Examine(handle.Get());
    return facts->kind == FileKind::kRegular || facts->kind == FileKind::kDirectory;
  }

  // Creates path (a system name without a closing "\") after its missing
  // parents; the root (root characters long) is never created.
  static FileResult CreateFolderAndParents(const std::u16string& path, size_t root) {
    if (CreateDirectoryW(W(path), nullptr)) return {};
    DWORD code = GetLastError();
    const size_t separator = path.find_last_of(u'\\');
    if (code == ERROR_PATH_NOT_FOUND && separator != std::u16string::npos && separator >= root) {
      if (FileResult parent = CreateFolderAndParents(path.substr(0, separator), root); !parent) {
        return parent;
      }
      if (CreateDirectoryW(W(path), nullptr)) return {};
      code = GetLastError();
    }
    // Already there: fine when it is a folder (links followed).
    std::error_code error;
    UniqueHandle handle = OpenToExamine(path, error);
    if (handle) {
      if (Examine(handle.Get(), Identity::kSkip).kind == FileKind::kDirectory) return {};
      return std::make_error_code(std::errc::not_a_directory);
    }
    return SystemError(code);
  }

  static std::unique_ptr<WritableFile> OpenWritable(const std::u16string& name, DWORD disposition,
                                                    DWORD access, std::error_code& error,
                                                    DWORD flags = 0) {
    // Devices pass: a result or log sent to NUL is the caller's choice.
    const std::u16string system = SystemName(name, error);
    if (error) return nullptr;
    const HANDLE handle = CreateFileW(W(system), access, FILE_SHARE_READ, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastError();
      return nullptr;
    }
    return std::make_unique<Win32WritableFile>(handle, Ownership::kOwned);
  }
};

}  // namespace
}  // namespace fp::win32

namespace fp {

FileSystem& RealFileSystem() {
  // Before any name is opened.
  [[maybe_unused]] static const bool guarded = (win32::GuardAgainstPlantedLinks(), true);
  static win32::Win32FileSystem file_system;
  return file_system;
}

FileSystem* RealFileSystemBesideCopies() { return nullptr; }

std::u16string_view PathDelimiters() { return u"\\:"; }

}  // namespace fp
