// The parts of the POSIX copy engine its files share.
#pragma once

// The parts of the POSIX copy engine, shared between its files and seen by
// nothing else: kernel copy routes (copy_routes.cpp), finding what a
// job reads and writes (copy_resolve.cpp), temporaries and their
// exposure (copy_temporary.cpp), the batch (copy_batch.cpp) and
// the engine itself (copy_engine.cpp).

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/copy_engine.h"
#include "platform/posix/unique_fd.h"
#include "platform/progress_tally.h"

namespace fp {

struct CopyEngine::State {
  KernelFeatures features;
  CopyRoutes own_routes;
  CopyRoutes* routes = &own_routes;
  // Where a kernel route was refused once, it is not tried again: by target
  // device for cloning, by source and target device for the other two.
  std::set<dev_t> clone_refused;
  std::set<std::pair<dev_t, dev_t>> range_refused;
  std::set<std::pair<dev_t, dev_t>> sendfile_refused;
  // Linking an unnamed temporary by its descriptor was refused (the
  // process may not search every folder): the link goes through /proc.
  bool link_by_proc = false;
  // What the latest look-ups (FindTargetEntry) found of a few names, by
  // native name, with the count of changes then: while this engine has
  // changed nothing since, a copy that follows at once takes those facts
  // rather than look at the same names again. What others may change in
  // between they may change as well between any look and its use.
  struct LookedUpName {
    std::string name;
    struct stat st = {};
    uint64_t changes = 0;
  };
  std::array<LookedUpName, 6> looked_up;
  size_t looked_up_next = 0;
  void NoteLookedUp(const std::string& name, const struct stat& st) {
    if (name.empty()) return;
    looked_up[looked_up_next] = {name, st, changes};
    looked_up_next = (looked_up_next + 1) % looked_up.size();
  }
  // The facts of name as looked up while changes was as given; null when
  // not so known.
  const struct stat* LookedUpAt(const std::string& name, uint64_t at) const {
    for (const LookedUpName& known : looked_up) {
      if (known.changes == at && known.name == name && !name.empty()) return &known.st;
    }
    return nullptr;
  }
  // The unnamed staged copies (StageUnnamed) held now, each by a
  // descriptor, and how many may be held at once (0: not yet worked out).
  size_t unnamed_held = 0;
  size_t unnamed_capacity = 0;
  unsigned counter = 0;
  unsigned pid = 0;
  // The run's wait for targets in use; none: one try.
  InUseWait* in_use = nullptr;
  // Hears of the content the copies write; none: nobody.
  CopyProgress* progress = nullptr;
  std::shared_ptr<FilesBeingRead> reading = std::make_shared<FilesBeingRead>();
  // Counts the calls that changed something, and for each file system
  // synced whole, the count when its sync began: equal counts mean nothing
  // changed there since (SyncChangesOf).
  uint64_t changes = 0;
  std::map<dev_t, uint64_t> synced_at;
  // The folders whose leftover temporaries this run has looked for.
  std::set<std::pair<dev_t, ino_t>> swept;
  // The folder of the latest staged copy (StageCopy) and its name: a list
  // stages one copy after another into few folders, and each open costs
  // three calls where the check that the name still leads there costs one.
  std::string stage_folder_name;
  std::shared_ptr<posix::Folder> stage_folder;

  // Copies the rest of in to out inside the kernel where it can: clone,
  // copy_file_range, sendfile, and a read/write loop only where all refuse.
  // size is what the source said its size was; 0 may also mean a file whose
  // size the system does not know (procfs), so only the end of a read
  // counts then. With keep_holes (a source with fewer blocks than its size
  // needs) only the source's data ranges are written, into an empty out, so
  // the copy keeps the holes and the length. What is written is told to
  // receiver (which may be null: a copy nobody hears of).
  std::error_code KernelCopy(int in, dev_t in_dev, int out, dev_t out_dev, off_t size,
                             CopyProgress* receiver, bool keep_holes = false);
  // KernelCopy's data ranges, and the copy of one range at the same offset
  // in both files (*by_kernel is cleared when it is read and written).
  std::error_code CopyDataRanges(int in, dev_t in_dev, int out, dev_t out_dev, off_t size,
                                 ProgressTally& tally);
  std::error_code CopyRange(int in, dev_t in_dev, int out, dev_t out_dev, off_t at, off_t length,
                            bool* by_kernel, ProgressTally& tally);
  // A fresh name for a temporary in a folder; hidden, and short enough
  // wherever the target's own name fits.
  std::string TemporaryName();
  // Gives the unnamed temporary out the name leaf in folder; EEXIST when
  // the name is taken.
  std::error_code Link(int out, int folder, const std::string& leaf);
};

namespace posix {

// A source opened for copying, and what it was when opened.
struct Source {
  UniqueFd fd;
  struct stat st = {};
};

// The file a target name finally denotes.
struct Target {
  std::string name;    // the name it was found by, links followed
  std::string folder;  // its folder
  std::string leaf;    // its name in that folder
  bool exists = false;
  struct stat st = {};  // when it exists
  // A new target that is to take an existing file's place later (a staged
  // copy) takes what that file keeps of its own, as an existing target
  // would: like_name names it, like_st is what it was.
  std::string like_name;
  struct stat like_st = {};
};

// A target's folder, open so files can be made in it, and its identity.
struct Folder {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// The checks and the opening that every copy starts with.
struct Prepared {
  Source source;
  Target target;
  CopyReport report;
  std::string source_name;  // native
  // The job may name a file that a waiting job of a batch is about to
  // create: its source is missing, or its target a link naming nothing.
  bool may_wait_for_new_file = false;
};

// Opens the source, finds the file the target name denotes and refuses a
// job that would copy a file onto itself. With Naming::kNewName the target
// name is taken as it is, never followed, and must name nothing (EEXIST);
// with kFreshName it is taken as it is and not looked at.
// source_st, when given, is what was looked up of the source just before
// (CopyEngine::State::LookedUpAt), so it is not looked at again before it
// is opened.
Prepared Prepare(const std::u16string& source_name, const std::u16string& target_name,
                 CopyEngine::Naming naming = CopyEngine::Naming::kReplace,
                 const struct stat* source_st = nullptr);

// Whether this process may follow the link described by link_st in folder,
// by the rule of the kernel's link protection (fs.protected_symlinks): in a
// sticky folder that everyone may write, only a link owned by this user or
// by the folder's owner is followed.
bool MayFollow(const std::string& folder, const struct stat& link_st);

// Reads a link's text (hint: its length, 0 when not known); false with
// errno set when that fails.
bool ReadLink(const std::string& name, size_t hint, std::string* text);

// Follows links from name to the file they finally name, as the system's
// copy writes through a link (see FileSystem::ResolveTarget), and fills in
// target; kPending when the job may go on.
CopyReport FindTarget(std::string name, Target* target);

// The name the links from name finally lead to, whether or not anything
// has it: where a job reading through a link that names nothing yet would
// find a waiting job's new file.
std::string FinalName(std::string name);

// Opens a folder; one that may be searched but not read is opened for
// naming only. Null with errno set on failure.
std::shared_ptr<Folder> OpenFolder(const std::string& name);

// One copy written beside its target and waiting to take its place.
struct Staged {
  CopyReport report;  // kPending while it waits
  UniqueFd out;       // the temporary (or, in place, the target itself)
  std::shared_ptr<Folder> folder;
  std::string leaf;       // the target's name in folder
  std::string temp_leaf;  // the temporary's name, when it has one
  bool exists = false;    // the target existed when the copy was staged
  bool in_place = false;  // written over the target: nothing left to expose
  bool unsynced = false;  // settled, but its file system not synced since
  // A sync that covers it has begun: its content, while it waits, or its
  // name, once unsynced.
  bool syncing = false;
  bool new_name = false;  // the name must be new: never replace what takes it meanwhile
  dev_t device = 0;       // the target's file system
  // The existing target's identity, so a write over it meets that file only.
  dev_t target_device = 0;
  ino_t target_inode = 0;
};

// Writes the content of source into a temporary beside target (or, only
// where no file may be created there, over the target itself, calling
// before_in_place, when given, just before the first write).
CopyReport WriteTemporary(CopyEngine::State& engine, Source& source, const Target& target,
                          std::shared_ptr<Folder> folder, Staged* staged,
                          const std::function<void()>& before_in_place = {});

// Gives a staged copy, whose content is on disk, its target's name. Where
// the target may be written but not renamed over (a sticky folder, a mount
// point), the content is written over it instead and staged.in_place set.
std::error_code Expose(CopyEngine::State& engine, Staged& staged);

// Gives the unnamed temporary out the name leaf in folder; EEXIST when the
// name is taken. *by_proc: the descriptor itself may not be linked, so the
// link goes through /proc (set here once that is found). Touches nothing
// else, so a thread of its own may call it.
std::error_code LinkUnnamed(int out, int folder, const char* leaf, bool* by_proc);

// Removes a staged copy's named temporary, if it has one.
void Discard(Staged& staged);

// Writes the content of source into a new unnamed file in folder (*out),
// with the attributes a copy onto target takes. ENOSYS, with nothing read
// or written, where the file system has no unnamed files.
CopyReport WriteUnnamed(CopyEngine::State& engine, Source& source, const Target& target,
                        const Folder& folder, UniqueFd* out);

// The buffers a batch compares its jobs' files in, kept from job to job.
struct CompareBuffers {
  std::vector<char> source;
  std::vector<char> target;
};

// Whether a prepared job's target holds its source's content already, and
// if so brings it in line as a copy would leave it (SettleKept): then the
// job is done, unchanged. False, with nothing changed but perhaps the
// target's mode, where a copy is due: the sizes differ (known without
// reading), the target has other names, the contents differ, or either
// file cannot be read or the target settled. The source is read at
// offsets, so a copy that follows reads it from its start.
bool KeepIdentical(const Prepared& p, CompareBuffers& buffers);

// Gives the target open as fd, whose facts are st, what a copy would: the
// modification time modified, and permission bits without set-ID or
// sticky; only what differs is changed (*changed), and then put on disk.
std::error_code SettleKept(int fd, const struct stat& st, const struct timespec& modified,
                           bool* changed);

// How many descriptors the copies may hold at once, from the limit the
// system sets the process (its soft limit, raised to the hard one first):
// a batch keeps `batch` copies waiting, each with a descriptor, and two
// batches of them may wait (one being synced, the next being written); an
// all-or-nothing list holds up to `unnamed` unnamed copies. Each leaves a
// margin of the limit for everything else.
struct DescriptorBudget {
  size_t batch = 16;
  size_t unnamed = 0;
  // The most the copies hold at once, whichever way they go.
  size_t MostHeld() const { return 2 * batch > unnamed ? 2 * batch : unnamed; }
};
DescriptorBudget CopyDescriptorBudget();

// Grows the process's table of descriptors to hold count of them, or as
// many as the limit allows. The system grows the table as it fills, and
// each growth while another thread of the process runs (a count of the
// list, a batch's sync) first waits for every processor to pass a
// quiescent state, some milliseconds on a virtual machine; grown at the
// start, while the process has one thread, it costs one allocation and is
// never grown again (the table never shrinks). Best effort: a table that
// could not be grown grows as it fills.
void ReserveDescriptors(size_t count);

// The batch behind CopyEngine::BeginCopy.
std::unique_ptr<CopyBatch> MakeCopyBatch(CopyEngine::State& engine, CopyReportSink sink,
                                         IdenticalTargets identical);

}  // namespace posix
}  // namespace fp
