#include "platform/win32/in_use.h"

#include <restartmanager.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/win32/file_facts.h"
#include "platform/win32/long_name.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace fp::win32 {
namespace {

// "~fp", eight hex digits and ".old": the names this program renames a
// running program's file to, and the only ones it ever removes as such.
constexpr std::u16string_view kAsidePrefix = u"~fp";
constexpr std::u16string_view kAsideExtension = u".old";
constexpr size_t kAsideDigits = 8;

bool IsAsideName(std::u16string_view leaf) {
  if (leaf.size() != kAsidePrefix.size() + kAsideDigits + kAsideExtension.size()) return false;
  // The system compares names without regard to case; so does this.
  const auto same = [](std::u16string_view a, std::u16string_view b) {
    return CompareStringOrdinal(WChars(a), static_cast<int>(a.size()), WChars(b),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  if (!same(leaf.substr(0, kAsidePrefix.size()), kAsidePrefix)) return false;
  for (const char16_t c : leaf.substr(kAsidePrefix.size(), kAsideDigits)) {
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return false;
  }
  return same(leaf.substr(kAsidePrefix.size() + kAsideDigits), kAsideExtension);
}

std::u16string AsideLeaf() {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned value = GetCurrentProcessId() * 0x9E3779B1u;
  value ^= (counter++ + 1) * 0x85EBCA6Bu;
  value ^= static_cast<unsigned>(now.QuadPart) * 0xC2B2AE35u;
  std::u16string leaf(kAsidePrefix);
  for (int shift = 28; shift >= 0; shift -= 4) leaf += u"0123456789abcdef"[(value >> shift) & 15];
  return leaf.append(kAsideExtension);
}

// The Restart Manager's calls, looked up only when a holder is to be named:
// most runs never need them, and loading their library would slow every
// start.
struct RestartManager {
  using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using EndSession = DWORD(WINAPI*)(DWORD);
  using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                           LPCWSTR*);
  using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);

  StartSession start = nullptr;
  EndSession end = nullptr;
  RegisterResources register_resources = nullptr;
  GetList get_list = nullptr;

  bool Ready() const { return start && end && register_resources && get_list; }
};

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  // Through the generic function type, which any function pointer may be
  // converted to and from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const RestartManager& LoadRestartManager() {
  static const RestartManager calls = [] {
    RestartManager found;
    const HMODULE module = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return found;
    found.start = Lookup<RestartManager::StartSession>(module, "RmStartSession");
    found.end = Lookup<RestartManager::EndSession>(module, "RmEndSession");
    found.register_resources =
        Lookup<RestartManager::RegisterResources>(module, "RmRegisterResources");
    found.get_list = Lookup<RestartManager::GetList>(module, "RmGetList");
    return found;
  }();
  return calls;
}

// True when the file named name has names besides this one (hard links).
bool HasOtherNames(const std::u16string& name) {
  const UniqueHandle file(CreateFileW(
      W(name), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return file && GetFileInformationByHandle(file.Get(), &info) && info.nNumberOfLinks > 1;
}

}  // namespace

bool IsMappedFileError(const std::error_code& error) {
  return error.category() == std::system_category() && error.value() == ERROR_USER_MAPPED_FILE;
}

std::vector<std::u16string> ProgramsHolding(const std::u16string& name) {
  std::vector<std::u16string> programs;
  const RestartManager& rm = LoadRestartManager();
  if (!rm.Ready()) return programs;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return programs;
  LPCWSTR files[] = {W(name)};
  std::vector<RM_PROCESS_INFO> found;
  UINT count = 0;
  if (rm.register_resources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // The list may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      UINT needed = 0;
      count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD result = rm.get_list(session, &needed, &count, found.data(), &reasons);
      if (result == ERROR_MORE_DATA) {
        found.resize(needed + 2);
        continue;
      }
      if (result != ERROR_SUCCESS) count = 0;
      break;
    }
  }
  rm.end(session);
  for (UINT i = 0; i < count && i < found.size(); ++i) {
    std::u16string program = FromW(found[i].strAppName);
    if (program.empty()) {
      program = u"PID ";
      for (const char c : std::to_string(found[i].Process.dwProcessId))
        program += static_cast<char16_t>(c);
    }
    programs.push_back(std::move(program));
  }
  return programs;
}

void ReportHolders(InUseWait* wait, const std::u16string& target,
                   const std::u16string& given_name) {
  if (!wait || !wait->Listener()) return;
  const std::vector<std::u16string> programs = ProgramsHolding(target);
  if (programs.empty()) return;
  try {
    wait->Listener()->OnHolders(given_name, programs);
  } catch (...) {
    // The names are lost; the job's line still gives the reason.
  }
}

std::error_code RenameAside(const std::u16string& name, std::u16string* aside) {
  const std::u16string folder = FolderOf(name);
  for (int attempt = 0;; ++attempt) {
    *aside = folder + AsideLeaf();
    // Never over an existing file: the name must be this rename's own.
    if (MoveFileExW(W(name), W(*aside), MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    if ((code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) || attempt == 16) {
      return SystemError(code);
    }
  }
}

AsideFate SettleAside(const std::u16string& aside, std::error_code* error) {
  // Attributes belong to the file, not to one of its names: a file that
  // has another name (a backup name a list gave it, or the very target it
  // was a second name of) is not hidden there too.
  const DWORD attributes = GetFileAttributesW(W(aside));
  if (attributes != INVALID_FILE_ATTRIBUTES && !HasOtherNames(aside)) {
    SetFileAttributesW(W(aside), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
  error->clear();
  if (DeleteFileW(W(aside))) return AsideFate::kRemoved;
  *error = LastError();
  // Only an administrator may mark a file for removal at restart.
  return MoveFileExW(W(aside), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? AsideFate::kRemovedAtRestart
                                                                     : AsideFate::kLeft;
}

namespace {

// Gives the old file, renamed aside, a name a person finds beside its
// target when neither it nor the new copy could take the target's name
// back: under its aside name a later run would delete it (RemoveAsideFiles)
// and with it the only copy of the target's content the system still has.
// Never over an existing file. The name as the caller spells it, or the
// aside name when no such name could be had.
std::u16string KeepFindable(const std::u16string& aside, const std::u16string& target,
                            const std::u16string& given_name, const Rename& rename) {
  for (const std::u16string_view suffix : {u".old", u".fileplacer-old"}) {
    if (rename(aside, target + std::u16string(suffix), MOVEFILE_WRITE_THROUGH)) {
      return given_name + std::u16string(suffix);
    }
  }
  return aside;
}

}  // namespace

bool ReplaceAside(const std::u16string& from, const std::u16string& target,
                  const std::u16string& given_name, InUseWait* wait) {
  return ReplaceAside(from, target, given_name, wait,
                      [](const std::u16string& a, const std::u16string& b, DWORD flags) {
                        return MoveFileExW(W(a), W(b), flags) != FALSE;
                      });
}

bool ReplaceAside(const std::u16string& from, const std::u16string& target,
                  const std::u16string& given_name, InUseWait* wait, const Rename& rename) {
  if (!wait || !wait->ReplaceRunning()) return false;
  std::u16string aside;
  if (RenameAside(target, &aside)) return false;
  InUseListener* const listener = wait->Listener();
  // From here until the next rename ends, target's name is empty: a kill
  // now leaves both files beside it.
  if (!rename(from, target, MOVEFILE_WRITE_THROUGH)) {
    if (rename(aside, target, MOVEFILE_WRITE_THROUGH)) return false;
    // Neither file takes the free name: one more try for the new one, so
    // that the old one is never the only copy left under a name a later
    // run removes.
    if (!rename(from, target, MOVEFILE_WRITE_THROUGH)) {
      const std::error_code refused = LastError();
      const std::u16string kept = KeepFindable(aside, target, given_name, rename);
      if (listener) {
        try {
          listener->OnMovedAside(given_name, kept, AsideFate::kKept, refused);
        } catch (...) {
          // The record is lost; the old file is still where it went.
        }
      }
      return false;
    }
  }
  std::error_code error;
  const AsideFate fate = SettleAside(aside, &error);
  if (listener) {
    try {
      listener->OnMovedAside(given_name, aside, fate, error);
    } catch (...) {
      // The record is lost; the replace stands.
    }
  }
  return true;
}

std::error_code RenameWhenFree(const std::u16string& from, const std::u16string& to,
                               const std::u16string& given_name, DWORD flags, TargetWait& waiting,
                               InUseWait* wait,
                               const std::function<Refusal(std::error_code&)>& on_refusal,
                               const std::function<bool(const std::error_code&)>& pause) {
  for (;;) {
    if (MoveFileExW(W(from), W(to), flags)) {
      waiting.Succeeded();
      return {};
    }
    std::error_code refused = LastError();
    const Refusal step = on_refusal ? on_refusal(refused) : Refusal::kWait;
    if (step == Refusal::kSettled) {
      waiting.Succeeded();
      return {};
    }
    if (step == Refusal::kGiveUp || !GoesAwayByItself(refused, to)) return refused;
    // A running program's file frees itself only when the program ends:
    // when asked, it is renamed aside rather than waited for to the end.
    if (IsMappedFileError(refused) || !(pause ? pause(refused) : waiting.PauseAfter(refused))) {
      waiting.Finish();
      if (ReplaceAside(from, to, given_name, wait)) return {};
      ReportHolders(wait, to, given_name);
      return refused;
    }
  }
}

void RemoveAsideFiles(const std::u16string& folder) {
  static std::mutex lock;
  static std::set<std::u16string> seen;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(folder).second) return;
  }
  std::u16string pattern = folder;
  pattern.append(kAsidePrefix).append(u"*");
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(W(pattern), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const std::u16string leaf = FromW(found.cFileName);
    // Still in use (the old program runs on): the delete fails and it stays.
    if (IsAsideName(leaf)) DeleteFileW(W(folder + leaf));
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace fp::win32

namespace fp {

bool GoesAwayByItself(const std::error_code& error, const std::u16string& target) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return true;
    case ERROR_ACCESS_DENIED: {
      // Virus scanners and files pending deletion answer so; a read-only or
      // hidden file, a folder or a missing one answer so for good.
      std::error_code name_error;
      const std::u16string system = win32::SystemName(target, name_error);
      if (name_error) return false;
      const DWORD attributes = GetFileAttributesW(win32::W(system));
      return attributes != INVALID_FILE_ATTRIBUTES &&
             !(attributes &
               (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    }
    default:
      return false;
  }
}

}  // namespace fp
