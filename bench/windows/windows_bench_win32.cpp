// The Windows benchmark: fileplacer.exe timed against plain CopyFileW loops.

// Times fileplacer.exe against two loops of CopyFileW over the same job
// list: one that flushes every copy (FlushFileBuffers), which makes the
// same promise as fileplacer (every target on disk once "OK" is written),
// and a plain one that promises nothing. Every contender runs as a child
// process (the loops are this program started again in a loop mode), so
// each pays one process start, and is timed from CreateProcessW to its end
// with QueryPerformanceCounter. In each round every contender runs once, in
// an order that rotates from round to round; the targets are prepared
// before each run (deleted for "new", present for "existing") outside the
// timing. The table gives the medians over the rounds and their ratios.
//
// usage: fileplacer_bench PROGRAM [--rounds N] [--dir FOLDER] [--small N]
//                         [--big N] [--keep]
//        fileplacer_bench --copy-loop LIST | --copy-flush-loop LIST
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/windows/bench_files.h"
#include "bench/windows/copy_loops.h"
#include "platform/win32/unique_handle.h"

namespace fp::bench {
namespace {

constexpr std::uint64_t kSmallSize = 4 << 10;
constexpr std::uint64_t kBigSize = 5 << 20;

struct Options {
  std::wstring program;
  int rounds = 5;
  std::wstring parent;  // where the data folder is made
  int small_files = 1000;
  int big_files = 50;
  bool keep = false;
};

// One contender: how it is started for a job list.
struct Contender {
  const wchar_t* name;
  std::wstring command_prefix;  // the command line up to the list's name
  Flush copies;                 // kToDisk: its copies are on disk when it ends
};

// Whether a case's targets are there before each run.
enum class Targets { kNew, kExisting };

struct Case {
  std::wstring name;
  std::wstring list_name;
  JobList list;
  Targets targets;              // present before each run, or deleted
  const wchar_t* target_flush;  // the goal for fileplacer / flush loop
  const wchar_t* target_plain;  // the goal for fileplacer / plain loop
};

// What one timed run gave.
struct Run {
  double ms;
  double peak_mb;
};

// The value with the given number of decimals.
std::wstring Fixed(double value, int decimals) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.*f", decimals, value);
  return text;
}

// A peak working set. Wine's figures for a process that has ended are
// mostly 0, and the others cannot be told from those, so none is shown there.
std::wstring Megabytes(double peak, bool wine) {
  return peak > 0 && !wine ? Fixed(peak, 1) : L"n/a";
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring FullName(const std::wstring& name) {
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD used = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (length == 0 || used == 0 || used >= length) Fail(L"cannot make a full name of " + name);
  full.resize(used);
  return full;
}

std::wstring OwnName() {
  std::wstring name(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) Fail(L"cannot find this program's own name");
  name.resize(length);
  return name;
}

// "Wine 8.0" or "Windows 10.0.19045": what the figures were measured on.
std::wstring SystemName() {
  using WineVersion = const char*(__cdecl*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr) {
    // GetProcAddress hands out every export as the same function type.
    const auto wine = reinterpret_cast<WineVersion>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wine != nullptr) {
      const std::string version = wine();
      return L"Wine " + std::wstring(version.begin(), version.end());
    }
    using RtlVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtl = reinterpret_cast<RtlVersion>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl != nullptr && rtl(&info) == 0) {
      return L"Windows " + std::to_wstring(info.dwMajorVersion) + L"." +
             std::to_wstring(info.dwMinorVersion) + L"." + std::to_wstring(info.dwBuildNumber);
    }
  }
  return L"Windows";
}

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) * 1000.0 / frequency;
}

// Starts a command line and waits for it; gives its exit code and the peak
// working set of the process.
DWORD RunCommand(const std::wstring& command, double* peak_mb) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = command;  // CreateProcessW may write into it
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    Fail(L"cannot start " + command);
  }
  const win32::UniqueHandle child(process.hProcess);
  const win32::UniqueHandle thread(process.hThread);
  WaitForSingleObject(child.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.Get(), &code)) Fail(L"no exit code of " + command);
  if (peak_mb != nullptr) {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    *peak_mb = K32GetProcessMemoryInfo(child.Get(), &memory, sizeof memory)
                   ? static_cast<double>(memory.PeakWorkingSetSize) / 1e6
                   : 0.0;
  }
  return code;
}

// Brings the targets into the case's starting state and the file system to
// rest, so that no contender pays for what the one before it left behind:
// the deletes of the preparation are committed, and copies a plain loop
// left in the cache are written out, before the clock starts.
class Preparer {
 public:
  explicit Preparer(const std::wstring& folder) : marker_(Join(folder, L"settle.marker")) {
    // The volume's own flush writes out everything cached for it; Windows
    // grants it to an elevated process only, and Wine not at all.
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (GetVolumePathNameW(folder.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
      volume.resize(wcslen(volume.c_str()));
      if (volume.size() == 3 && volume[1] == L':') {
        const std::wstring device = L"\\\\.\\" + volume.substr(0, 2);
        volume_.Reset(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
        if (volume_ && FlushFileBuffers(volume_.Get())) {
          description_ = L"a flush of the volume " + device;
        } else {
          volume_.Reset();
        }
      }
    }
    if (description_.empty()) {
      description_ =
          L"a flush of every target a plain loop left unflushed and of one marker file "
          L"(no volume flush: it needs elevation, and Wine has none)";
    }
  }

  const std::wstring& Description() const { return description_; }

  // The contender about to run leaves its copies in the cache.
  void LeftUnflushed() { unflushed_ = true; }

  void Prepare(const Case& bench_case) {
    for (const Job& job : bench_case.list.jobs) {
      if (bench_case.targets == Targets::kNew) {
        // A deleted file's cached content is dropped with it.
        RemoveFile(job.target);
      } else if (FileSize(job.target) < 0) {
        if (!CopyFileW(job.source.c_str(), job.target.c_str(), FALSE)) {
          Fail(L"cannot put a target in place: " + job.target);
        }
        FlushFile(job.target);
      } else if (unflushed_) {
        FlushFile(job.target);
      }
    }
    unflushed_ = false;
    RemoveFile(bench_case.list.result);
    if (volume_) {
      if (!FlushFileBuffers(volume_.Get())) Fail(L"the volume flush failed");
    } else {
      // A file's flush commits the file system's journal with it, and so
      // the deletes above (NTFS's log; ext4's journal under Wine).
      WriteRandomFile(marker_, 1, 0, Flush::kToDisk);
    }
  }

 private:
  win32::UniqueHandle volume_;
  std::wstring marker_;
  std::wstring description_;
  bool unflushed_ = false;
};

// Every target must be a whole copy and the result file must say "OK":
// a contender that failed must not be timed as if it had worked.
void Check(const Case& bench_case, const Contender& contender) {
  for (const Job& job : bench_case.list.jobs) {
    if (FileSize(job.target) != FileSize(job.source)) {
      Fail(std::wstring(contender.name) + L" left no whole copy in " + job.target);
    }
  }
  if (FileSize(bench_case.list.result) != 4) {
    Fail(std::wstring(contender.name) + L" wrote no \"OK\" into " + bench_case.list.result);
  }
}

Run TimeOne(Preparer& preparer, const Case& bench_case, const Contender& contender) {
  preparer.Prepare(bench_case);
  if (contender.copies == Flush::kNone) preparer.LeftUnflushed();
  Run run{};
  const std::wstring command = contender.command_prefix + L" " + Quoted(bench_case.list_name);
  const double start = Now();
  const DWORD code = RunCommand(command, &run.peak_mb);
  run.ms = Now() - start;
  if (code != 0) Fail(std::wstring(contender.name) + L" ended with " + std::to_wstring(code));
  Check(bench_case, contender);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::wstring Count(int n) {
  std::wstring text = std::to_wstring(n);
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) {
    text.insert(static_cast<size_t>(at), L",");
  }
  return text;
}

// Makes count sources of size bytes in folder\src and a job list copying
// them into folder\out.
JobList MakeData(const std::wstring& folder, const std::wstring& kind, int count,
                 std::uint64_t size, std::uint64_t seed) {
  const std::wstring sources = Join(folder, kind + L".src");
  const std::wstring targets = Join(folder, kind + L".out");
  MakeFolder(sources);
  MakeFolder(targets);
  JobList list{Join(folder, kind + L".result"), {}};
  for (int i = 0; i < count; ++i) {
    wchar_t file[16];
    std::swprintf(file, 16, L"f%05d", i);
    const Job job{Join(sources, file), Join(targets, file)};
    // Flushed, so that no write-back of the data disturbs the first rounds.
    WriteRandomFile(job.source, size, seed + static_cast<std::uint64_t>(i), Flush::kToDisk);
    list.jobs.push_back(job);
  }
  return list;
}

bool ParseCount(const wchar_t* text, int* value) {
  wchar_t* end = nullptr;
  const long parsed = std::wcstol(text, &end, 10);
  if (end == text || *end != L'\0' || parsed < 1 || parsed > 1000000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

[[noreturn]] void Usage() {
  PrintErr(
      L"usage: fileplacer_bench PROGRAM [--rounds N] [--dir FOLDER] [--small N]\n"
      L"                        [--big N] [--keep]\n");
  std::exit(2);
}

Options ParseOptions(int argc, wchar_t** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == L"--rounds" && has_value) {
      if (!ParseCount(argv[++i], &options.rounds)) Usage();
    } else if (arg == L"--small" && has_value) {
      if (!ParseCount(argv[++i], &options.small_files)) Usage();
    } else if (arg == L"--big" && has_value) {
      if (!ParseCount(argv[++i], &options.big_files)) Usage();
    } else if (arg == L"--dir" && has_value) {
      options.parent = argv[++i];
    } else if (arg == L"--keep") {
      options.keep = true;
    } else if (options.program.empty() && !arg.starts_with(L"--")) {
      options.program = FullName(arg);
    } else {
      Usage();
    }
  }
  if (options.program.empty()) Usage();
  if (options.parent.empty()) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    options.parent = temp;
  }
  return options;
}

int RunBenchmark(const Options& options) {
  if (FileSize(options.program) < 0) Fail(L"no program at " + options.program);
  // A settings file beside the program could switch its debug log on, which
  // would be timed too.
  const std::wstring settings =
      options.program.substr(0, options.program.find_last_of(L'.')) + L".ini";
  if (FileSize(settings) >= 0) {
    PrintErr(L"bench: note: " + settings + L" exists; a debug log it switches on is timed too\n");
  }
  const std::wstring folder =
      Join(FullName(options.parent), L"fileplacer-bench-" + std::to_wstring(GetCurrentProcessId()));
  MakeFolder(folder);
  PrintErr(L"bench: making data in " + folder + L"\n");

  std::vector<Case> cases;
  const JobList small = MakeData(folder, L"small", options.small_files, kSmallSize, 1);
  const JobList big = MakeData(folder, L"big", options.big_files, kBigSize, 1000000);
  const std::wstring small_list = Join(folder, L"small.list");
  const std::wstring big_list = Join(folder, L"big.list");
  WriteJobList(small_list, small);
  WriteJobList(big_list, big);
  const std::wstring n_small = Count(options.small_files);
  cases.push_back({n_small + L" \u00d7 4 KiB, new targets", small_list, small, Targets::kNew,
                   L"\u2264 1.0", L"\u2264 2.0"});
  cases.push_back({n_small + L" \u00d7 4 KiB, existing targets", small_list, small,
                   Targets::kExisting, L"\u2264 1.5", L"\u2014"});
  cases.push_back({Count(options.big_files) + L" \u00d7 5 MiB, new targets", big_list, big,
                   Targets::kNew, L"\u2014", L"\u2014"});

  const std::wstring self = Quoted(OwnName());
  const std::array<Contender, 3> contenders = {{
      {L"fileplacer", Quoted(options.program), Flush::kToDisk},
      {L"flush loop", self + L" --copy-flush-loop", Flush::kToDisk},
      {L"plain loop", self + L" --copy-loop", Flush::kNone},
  }};
  Preparer preparer(folder);
  PrintErr(L"bench: " + SystemName() + L"; before each run: " + preparer.Description() + L"\n");

  const bool wine = SystemName().starts_with(L"Wine");
  std::wstring table;
  for (const Case& bench_case : cases) {
    PrintErr(L"bench: " + bench_case.name + L"\n");
    // One untimed run each, so the first timed one finds the program and
    // the sources in the cache as every later one does.
    for (const Contender& contender : contenders) TimeOne(preparer, bench_case, contender);
    std::array<std::vector<double>, 3> times;
    std::array<double, 3> peak{};
    for (int round = 0; round < options.rounds; ++round) {
      std::wstring line = L"  round " + std::to_wstring(round + 1) + L":";
      for (size_t k = 0; k < contenders.size(); ++k) {
        const size_t c = (static_cast<size_t>(round) + k) % contenders.size();
        const Run run = TimeOne(preparer, bench_case, contenders[c]);
        times[c].push_back(run.ms);
        peak[c] = std::max(peak[c], run.peak_mb);
        line += L" " + std::wstring(contenders[c].name) + L" " + Fixed(run.ms, 1) + L" ms;";
      }
      PrintErr(line + L"\n");
    }
    const double program = Median(times[0]);
    const double flush = Median(times[1]);
    const double plain = Median(times[2]);
    table += L"| " + bench_case.name + L" | " + Fixed(program, 1) + L" | " + Fixed(flush, 1) +
             L" | **" + Fixed(program / flush, 2) + L"** | " + bench_case.target_flush + L" | " +
             Fixed(plain, 1) + L" | **" + Fixed(program / plain, 2) + L"** | " +
             bench_case.target_plain + L" | " + Megabytes(peak[0], wine) + L" | " +
             Megabytes(peak[2], wine) + L" |\n";
  }
  if (!options.keep) RemoveTree(folder);

  PrintOut(L"\n" + SystemName() + L", " + std::to_wstring(options.rounds) +
           L" rounds (each runs every contender once, in rotating order);\n"
           L"times in ms (medians); memory: largest peak working set of a run, in MB.\n\n"
           L"| case | fileplacer | CopyFileW + flush loop | ratio | target | CopyFileW loop | "
           L"ratio | target | fileplacer peak MB | loop peak MB |\n"
           L"|---|---:|---:|---:|---|---:|---:|---|---:|---:|\n" +
           table);
  return 0;
}

}  // namespace
}  // namespace fp::bench

int wmain(int argc, wchar_t** argv) {
  using namespace fp::bench;
  if (argc == 3 && std::wstring(argv[1]) == L"--copy-loop")
    return RunCopyLoop(argv[2], Flush::kNone);
  if (argc == 3 && std::wstring(argv[1]) == L"--copy-flush-loop")
    return RunCopyLoop(argv[2], Flush::kToDisk);
  return RunBenchmark(ParseOptions(argc, argv));
}
