// One run of the program: start-up, the copy the arguments ask for, shutdown.

#include "app/program.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "app/copy_driver.h"
#include "app/run_log.h"
#include "app/run_report.h"
#include "app/version.h"
#include "base/unicode.h"
#include "common/file_helpers.h"
#include "lang/lang.h"
#include "log/debug_log.h"
#include "platform/file_system.h"
#include "platform/in_use_wait.h"
#include "platform/process.h"
#include "settings/app_ini_file.h"
#include "settings/copy_settings.h"

namespace fp {
namespace {

// Hands the run's wait budget, copy options and progress receiver (which
// may be null: nobody hears of the copies) to the files for as long as the
// run lasts.
class FilesWaitFor {
 public:
  FilesWaitFor(FileSystem& files, InUseWait& wait, const CopyOptions& options,
               CopyProgress* progress)
      : files_(files) {
    files_.WaitForTargetsInUse(&wait);
    files_.SetCopyOptions(options);
    files_.ReportCopyProgress(progress);
  }
  ~FilesWaitFor() {
    files_.WaitForTargetsInUse(nullptr);
    files_.SetCopyOptions({});
    files_.ReportCopyProgress(nullptr);
  }
  FilesWaitFor(const FilesWaitFor&) = delete;
  FilesWaitFor& operator=(const FilesWaitFor&) = delete;

 private:
  FileSystem& files_;
};

// Where job lists keep their journal and lock, and whether they are
// all-or-nothing. A run that copies job by job looks for an earlier run's
// journal but creates no folder for one.
ListSafety SafetyFor(AppIniFile& settings, const CopySettings& copy) {
  ListSafety safety;
  safety.all_or_nothing = copy.all_or_nothing;
  std::u16string folder;
  try {
    folder = settings.StateFolder(copy.all_or_nothing ? AppIniFile::Missing::kCreate
                                                      : AppIniFile::Missing::kLeave);
  } catch (const std::exception&) {
    // No folder can be found (a registry value of the wrong type): there is
    // no journal, and an all-or-nothing list cannot be applied.
  }
  if (!folder.empty()) {
    const std::u16string name = folder + FileNameNoExt(settings.AppExeName());
    safety.journal = name + u".journal";
    safety.lock = name + u".lock";
  }
  auto device = std::make_shared<std::random_device>();
  safety.random = [device] { return static_cast<uint64_t>((*device)()) << 32 | (*device)(); };
  return safety;
}

CopyOptions OptionsOf(const CopySettings& copy) {
  CopyOptions options;
  if (copy.create_folders) options.missing_folders = MissingFolders::kCreate;
  if (copy.skip_identical) options.identical_targets = IdenticalTargets::kKeep;
  if (copy.replace_at_restart) options.held_targets = HeldTargets::kReplaceAtRestart;
  return options;
}

}  // namespace

int RunProgram(const Services& services, const std::u16string& executable_path,
               const std::vector<std::u16string>& args) {
  // Kept outside the run's steps, so a failure that ends them early still
  // has its exit code.
  ExitCodeTally tally;
  bool exit_codes = false;
  try {
    // Start-up, in this fixed order: each step may use the ones before it.
    // Each step shuts down when it goes out of scope, so shutdown runs in
    // reverse order, also when a later step or the copy work throws.
    AppIniFile settings(services, executable_path);
    DebugLog debug_log(services, settings,
                       u", wersja " + Utf8ToUtf16(FP_VERSION_TEXT) + u", proces " +
                           Utf8ToUtf16(std::to_string(CurrentProcessId())));
    // Ready for a host that translates its interface; the copy work never
    // uses it.
    ProgramLanguage language(services);

    // The run is recorded only while the log is on: with it off, the copy
    // work has no watcher and pays nothing for one.
    std::optional<RunLog> run_log;
    if (debug_log.DebugLogEnabled()) {
      run_log.emplace([&debug_log](const std::u16string& line) { debug_log.WriteDebugLog(line); });
    }
    // One wait budget for the whole run, so a list of many targets in use
    // still ends in time. A run that copies nothing does not read it.
    const bool copies = args.size() == 1 || args.size() == 2;
    const CopySettings copy = copies ? ReadCopySettings(settings) : CopySettings{};
    exit_codes = copy.exit_codes;
    // The installer's report of a job list, and the tally both it and the
    // exit code take; without them the watchers are those of today.
    std::optional<RunReport> report;
    if (copy.report && args.size() == 1) {
      // Where work may go on beside the copies, the count and the job lines
      // do, so the copies wait for neither.
      report.emplace(*services.files, *services.sleeper, tally, copy.all_or_nothing,
                     services.files_beside_copies,
                     services.files_beside_copies ? RunReport::LinesOn::kOwnThread
                                                  : RunReport::LinesOn::kSettlingThread);
    }
    ObserverFanOut watchers;
    CopyObserver* observer = run_log ? &*run_log : nullptr;
    InUseListener* listener = run_log ? &*run_log : nullptr;
    if (copy.exit_codes || report) {
      // The tally hears each event first: the report asks it.
      watchers.Add(static_cast<CopyObserver*>(&tally));
      watchers.Add(static_cast<InUseListener*>(&tally));
      if (report) watchers.Add(&*report);
      if (run_log) {
        watchers.Add(static_cast<CopyObserver*>(&*run_log));
        watchers.Add(static_cast<InUseListener*>(&*run_log));
      }
      observer = &watchers;
      listener = &watchers;
    }
    InUseWait in_use(*services.sleeper, std::chrono::seconds(copy.wait_seconds),
                     copy.replace_in_use ? RunningTargets::kMoveAside : RunningTargets::kWaitFor,
                     listener);
    // Only the report hears of the copies' progress; without it the copies
    // tell nobody.
    const FilesWaitFor waiting(*services.files, in_use, OptionsOf(copy),
                               report ? &*report : nullptr);
    const ListSafety safety = copies ? SafetyFor(settings, copy) : ListSafety{};
    CopyDriver driver(*services.files, observer, copies ? &safety : nullptr);
    driver.Run(args);
    driver.Clear();
  } catch (const std::exception&) {
    // The caller reads only files and, when asked for, the exit code: an
    // unexpected failure must not turn into a code it does not expect.
    tally.Interrupted();
  }
  return exit_codes ? static_cast<int>(tally.Code()) : 0;
}

}  // namespace fp
