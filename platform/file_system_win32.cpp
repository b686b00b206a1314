#include <windows.h>

#include <atomic>

#include "platform/file_system.h"

namespace fp {
namespace {

const wchar_t* W(const std::u16string& name) {
  return reinterpret_cast<const wchar_t*>(name.c_str());
}

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  bool Read(char* buffer, size_t size, size_t* read) override {
    DWORD got = 0;
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) return false;
    *read = got;
    return true;
  }

 private:
  HANDLE handle_;
};

class Win32WritableFile final : public WritableFile {
 public:
  // owned is false for the standard output handle, which is not ours to close.
  Win32WritableFile(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE && owned_) CloseHandle(handle_);
  }
  bool Write(std::string_view data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
      if (!WriteFile(handle_, data.data(), chunk, &written, nullptr) || written == 0) return false;
      data.remove_prefix(written);
    }
    return true;
  }
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const bool ok = !owned_ || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
  bool owned_;
};

// Opens name for querying its identity and attributes only, following links.
HANDLE OpenForQuery(const std::u16string& name) {
  return CreateFileW(W(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes of what name finally denotes: a link is followed to its
// target. INVALID_FILE_ATTRIBUTES with the system's error when that fails.
DWORD FollowedAttributes(const std::u16string& name) {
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
  size_t end = name.size();
  while (end > 0 && !IsDelimiter(name[end - 1])) --end;
  return name.substr(0, end);
}

bool DeleteEvenReadOnly(const std::u16string& name) {
  SetFileAttributesW(W(name), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(W(name));
}

class Win32FileSystem final : public FileSystem {
 public:
  bool FileExists(const std::u16string& name) override {
    const DWORD attributes = FollowedAttributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool DirExists(const std::u16string& name) override {
    const DWORD attributes = FollowedAttributes(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes & FILE_ATTRIBUTE_DIRECTORY;
    const DWORD error = GetLastError();
    return !name.empty() && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH &&
           error != ERROR_BAD_PATHNAME && error != ERROR_INVALID_DRIVE;
  }

  bool ForceDirectories(const std::u16string& name) override {
    if (name.empty()) return false;
    std::u16string path = name;
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    if (DirExists(path)) return true;
    const std::u16string parent = DirectoryPart(path);
    // Stop at a drive ("C:\", "C:") or a root; those are never created.
    if (!parent.empty() && parent != path &&
        !(parent.size() <= 3 && parent.find(u':') != std::u16string::npos)) {
      ForceDirectories(parent);
    }
    CreateDirectoryW(W(path), nullptr);
    return DirExists(path);
  }

  bool DeleteFile(const std::u16string& name) override { return DeleteFileW(W(name)); }

  bool CopyFile(const std::u16string& source, const std::u16string& target) override {
    if (target.empty()) return false;
    static std::atomic<unsigned> counter{0};
    const std::u16string directory = DirectoryPart(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t unique[40];
      wsprintfW(unique, L"~fp%lx_%x.tmp", GetCurrentProcessId(), counter++);
      const std::u16string temp = directory + reinterpret_cast<const char16_t*>(unique);
      // Fail if the temporary exists, so two copies never share one.
      if (!CopyFileW(W(source), W(temp), TRUE)) {
        if (GetLastError() == ERROR_FILE_EXISTS) continue;
        return false;
      }
      if (MoveFileExW(W(temp), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
      }
      DeleteEvenReadOnly(temp);
      return false;
    }
    return false;
  }

  bool MoveFile(const std::u16string& source, const std::u16string& target) override {
    return MoveFileW(W(source), W(target));
  }

  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return Identity(a, &ia) && Identity(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name) override {
    const HANDLE handle = CreateFileW(W(name), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32ReadableFile>(handle);
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name) override {
    return OpenWritable(name, CREATE_ALWAYS, GENERIC_WRITE);
  }

  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name) override {
    return OpenWritable(name, OPEN_EXISTING, FILE_APPEND_DATA);
  }

  std::unique_ptr<WritableFile> StandardOutput() override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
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
                                                    DWORD access) {
    if (name.empty()) return nullptr;
    const HANDLE handle = CreateFileW(W(name), access, FILE_SHARE_READ, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32WritableFile>(handle, true);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}

std::u16string_view PathDelimiters() { return u"\\:"; }

}  // namespace fp
