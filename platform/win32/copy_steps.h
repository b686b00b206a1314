// The steps of a Win32 copy, which single copies, batches and stages share.
#pragma once

// The single copy takes them one after another and the batch takes them for
// many jobs at once: Prepare looks at the source and the target, Write puts
// the content into a temporary beside the target, the caller puts it on
// disk, and Expose gives it the target's name. A staged copy is written
// under its own name and only completed (Complete), never renamed.

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/copy_context.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"

namespace fp {
class InUseWait;
}  // namespace fp

namespace fp::win32 {

// What a copy does with the target name it is given.
enum class Naming {
  kReplace,  // links followed; an existing target is replaced (FileSystem::CopyFile)
  kNewName,  // taken as it is and must be free (FileSystem::CopyToNewFile)
  kStage,    // as kNewName, but written under that name itself (FileSystem::StageCopy)
};

// The temporary copy beside the target, invisible to anything that comes
// after a crash for as long as the system marks it delete-on-close.
struct Temporary {
  std::u16string name;
  UniqueHandle handle;
  bool marked = false;  // delete-on-close is set: closing the handle removes the file
};

// The file a job writes.
struct TargetFile {
  std::u16string given;  // the name as the caller gave it, for the record
  std::u16string name;   // the file finally named, links resolved (a system name)
  bool exists = false;
  bool held = false;     // another program holds it open without delete sharing
  bool streams = false;  // like has named streams to carry over
  // The file whose own properties the copy takes (security, compression,
  // attributes, creation time, named streams; described by facts): the
  // target itself where it exists, or a stage's like. Empty: none, the
  // new-target rule applies.
  std::u16string like;
  FileFacts facts;
};

// A job looked at, before anything is written.
struct PreparedCopy {
  CopyReport report{CopyOutcome::kPending, {}};  // anything else: the job is settled
  Naming naming = Naming::kReplace;
  std::u16string source;  // a system name
  UniqueHandle in;        // the source, open from here to the copy
  FileFacts from;
  TargetFile target;
  Volume* volume = nullptr;  // the target's
  std::vector<char> dacl;    // like's, to carry over
};

// A job whose content is written, waiting to be put on disk and named.
struct StagedCopy {
  CopyReport report{CopyOutcome::kPending, {}};  // anything else: the job is settled
  std::u16string source;
  ULONGLONG source_size = 0;
  TargetFile target;
  Temporary temp;
  DWORD attributes = 0;  // the copy's, set at last where they bar a step before
  Volume* volume = nullptr;
};

// Looks at a job: the source is opened and must be a regular file; the
// target is resolved (links followed) and examined when it exists, and
// what it keeps of its own is read. Unless naming is kReplace the target
// name is taken as it is and must be free; a stage then takes the own
// properties of like where like names an existing regular file.
PreparedCopy Prepare(CopyContext& context, const std::u16string& source,
                     const std::u16string& target, Naming naming, const std::u16string& like = {});

// Writes the content of a prepared job into a new temporary beside its
// target (a stage: under the target name itself), which stays
// delete-on-close. Where only a write in place can be
// done (a target held open with write sharing, a folder where no file may
// be made), before_in_place is called first and the job is settled in
// place. A target in use is waited for within wait's budget.
StagedCopy Write(CopyContext& context, PreparedCopy prepared, InUseWait* wait,
                 const std::function<void()>& before_in_place);

// Makes the temporary, already on disk, stay: clears its delete-on-close
// mark and gives it what it could not take while marked (like's named
// streams, the read-only attribute). On failure the temporary is dropped.
std::error_code Complete(StagedCopy& copy);

// Completes the temporary, already on disk, and gives it the target's name in one
// rename (MoveFileExW, with extra_flags), trying again within wait's budget
// while the target is in use. The temporary's handle stays open where the
// rename worked through it, then naming the target; the caller closes it.
CopyReport Expose(StagedCopy& copy, InUseWait* wait, DWORD extra_flags);

// Drops a temporary that did not become its target.
void Discard(Temporary* temp);

}  // namespace fp::win32
