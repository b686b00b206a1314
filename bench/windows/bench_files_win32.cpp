// The Windows benchmark's file work on the Win32 API.

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

#include "bench/windows/bench_files.h"
#include "platform/win32/unique_handle.h"

namespace fp::bench {
namespace {

// Ends a directory search.
struct FindCloser {
  void operator()(HANDLE search) const noexcept { ::FindClose(search); }
};
using UniqueFind = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

// The most one WriteFile or ReadFile call is given.
constexpr DWORD kChunk = 1 << 20;

// Writes size bytes in parts of at most kChunk, since WriteFile takes a 32-bit count: 2.5 MiB goes
// out as 1, 1 and 0.5 MiB. A part written short counts as a failure and is not continued.
void WriteAll(HANDLE file, const char* data, std::uint64_t size, const std::wstring& name) {
  while (size > 0) {
    // The comparison comes before the cast; a size of 4 GiB cast first would become 0.
    const DWORD part = size < kChunk ? static_cast<DWORD>(size) : kChunk;
    DWORD written = 0;
    if (!WriteFile(file, data, part, &written, nullptr) || written != part) {
      Fail(L"cannot write " + name);
    }
    data += part;
    size -= part;
  }
}

std::string ToAnsi(const std::wstring& text) {
  // The conversion call reports an input length of 0 as an error, which would end in Fail below,
  // so empty text returns here.
  if (text.empty()) return {};
  BOOL lossy = FALSE;
  // The first call only measures; the second fills a string of exactly that length. The length
  // passed in leaves out the terminating null, so none ends up in the result.
  const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, &lossy);
  // A name the code page cannot spell would name another file in the list.
  if (length == 0 || lossy) Fail(L"the ANSI code page cannot spell " + text + L"; use --dir");
  return out;
}

// Measures and then converts, as ToAnsi does in the other direction. ReadJobList passes one line
// at a time, without its line end.
std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

void Print(DWORD which, const std::wstring& text) {
  const HANDLE stream = GetStdHandle(which);
  // A process may have no standard stream, and then the text is dropped. Failures in here are not
  // reported through Fail, which itself prints through this function.
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only on a console handle, which is how a console is told from a file
  // or pipe.
  if (GetConsoleMode(stream, &mode)) {
    WriteConsoleW(stream, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length,
                      nullptr, nullptr);
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void PrintOut(const std::wstring& text) { Print(STD_OUTPUT_HANDLE, text); }

void PrintErr(const std::wstring& text) { Print(STD_ERROR_HANDLE, text); }

void Fail(const std::wstring& what) {
  // Read before anything else, because the calls made while printing can replace the thread's last
  // error.
  const DWORD error = GetLastError();
  PrintErr(L"bench: " + what + L" (system error " + std::to_wstring(error) + L")\n");
  // Exit does not unwind the stack, so callers' local handles are closed by the system when the
  // process ends.
  std::exit(2);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // A folder that already ends in a delimiter gets no second one: "C:\" and "a" give "C:\a".
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

void MakeFolder(const std::wstring& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail(L"cannot make the folder " + folder);
  }
}

void WriteRandomFile(const std::wstring& name, std::uint64_t size, std::uint64_t seed,
                     Flush flush) {
  // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps others from opening it
  // while it is written.
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail(L"cannot create " + name);
  // xorshift64*: fast, and every seed gives other bytes.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  std::string buffer;
  while (size > 0) {
    const std::uint64_t part = size < kChunk ? size : kChunk;
    buffer.resize(static_cast<size_t>(part));
    for (size_t i = 0; i < buffer.size(); i += 8) {
      // The state runs on from chunk to chunk, so the content does not start over at each one. A
      // state of zero would stay zero and give only zero bytes; the 1 added above makes seed 0
      // start at 1.
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      const std::uint64_t value = state * 0x2545F4914F6CDD1DULL;
      // Each value supplies 8 bytes, lowest first, and the last one is cut to fit: a 10-byte file
      // takes 8 bytes of the first value and 2 of the second.
      for (size_t b = 0; b < 8 && i + b < buffer.size(); ++b) {
        buffer[i + b] = static_cast<char>(value >> (8 * b));
      }
    }
    WriteAll(file.Get(), buffer.data(), part, name);
    size -= part;
  }
  if (flush == Flush::kToDisk && !FlushFileBuffers(file.Get())) Fail(L"cannot flush " + name);
}

void FlushFile(const std::wstring& name) {
  // FlushFileBuffers needs a handle with write access, although nothing is written; OPEN_EXISTING
  // leaves the content as it is.
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !FlushFileBuffers(file.Get())) Fail(L"cannot flush " + name);
}

void WriteJobList(const std::wstring& name, const JobList& list) {
  // The whole text is built before the file is created, so a name that ToAnsi refuses ends the run
  // with an existing list still untouched.
  std::string text = ToAnsi(list.result) + "\r\n";
  for (const Job& job : list.jobs) {
    text += ToAnsi(job.source) + "\r\n" + ToAnsi(job.target) + "\r\n";
  }
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail(L"cannot create " + name);
  WriteAll(file.Get(), text.data(), text.size(), name);
}

JobList ReadJobList(const std::wstring& name) {
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail(L"cannot open " + name);
  std::string text;
  std::string buffer(kChunk, '\0');
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer.data(), kChunk, &got, nullptr) && got > 0) {
    // Only the bytes just read are taken; the buffer keeps its full size, and its tail may hold
    // data from an earlier read.
    text.append(buffer, 0, got);
  }
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without LF runs to the end of the text. Text that ends in LF adds no empty line
    // after it, because start then equals the size.
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(FromAnsi(text.substr(start, stop - start)));
    start = end + 1;
  }
  // One result name and two names per job make an odd count: 2 jobs give 5 lines. Empty lines
  // count too, so a stray one changes the parity and is refused.
  if (lines.empty() || lines.size() % 2 != 1) Fail(L"not a job list of this benchmark: " + name);
  JobList list{lines[0], {}};
  for (size_t i = 1; i + 1 < lines.size(); i += 2) list.jobs.push_back({lines[i], lines[i + 1]});
  return list;
}

// Reports failure by returning false instead of calling Fail, so the caller decides what follows.
bool WriteResult(const std::wstring& name, Flush flush) {
  const win32::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  if (!WriteFile(file.Get(), "OK\r\n", 4, &written, nullptr) || written != 4) return false;
  return flush == Flush::kNone || FlushFileBuffers(file.Get());
}

std::int64_t FileSize(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // For 5 GiB the halves are 1 and 0x40000000, giving 0x140000000.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

void RemoveFile(const std::wstring& name) {
  // The second code covers a missing folder on the way to the file, which also means there is
  // nothing to delete.
  if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND) {
    Fail(L"cannot delete " + name);
  }
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  // Held as a plain handle until it is checked: UniqueFind skips only null, so it would pass
  // INVALID_HANDLE_VALUE to FindClose.
  HANDLE first = FindFirstFileW(Join(folder, L"*").c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return;
    Fail(L"cannot list " + folder);
  }
  UniqueFind search(first);
  do {
    const std::wstring entry = found.cFileName;
    // Following these two would recurse into this same folder without end, or into its parent and
    // delete that.
    if (entry == L"." || entry == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveTree(Join(folder, entry));
    } else {
      // DeleteFileW refuses a read-only file, so the attribute is cleared first. The result is not
      // checked here because RemoveFile fails if the file still cannot be deleted.
      SetFileAttributesW(Join(folder, entry).c_str(), FILE_ATTRIBUTE_NORMAL);
      RemoveFile(Join(folder, entry));
    }
  } while (FindNextFileW(search.get(), &found));
  // The open search holds the folder, so it must end before RemoveDirectoryW. Each nested call
  // ends its own in the same way, leaving the parent empty by the time it is removed.
  search.reset();
  if (!RemoveDirectoryW(folder.c_str())) Fail(L"cannot delete the folder " + folder);
}

}  // namespace fp::bench
