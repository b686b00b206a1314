#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/in_use_wait.h"
#include "platform/win32/prelude.h"

namespace fp::win32 {

// The Win32 half's handling of targets other programs hold: the names the
// system gives the holders, and the renaming aside of a running program's
// file. All names are system names (see SystemName).

// Whether error says the target is mapped by a running program: no waiting
// frees it while that program runs.
bool IsMappedFileError(const std::error_code& error);

// The programs holding name, as the Restart Manager names them; empty where
// it cannot tell (not there, refused, or a system that does not answer).
std::vector<std::u16string> ProgramsHolding(const std::u16string& name);

// Tells wait's listener who holds target (a system name; shown as
// given_name), when the system can say.
void ReportHolders(InUseWait* wait, const std::u16string& target, const std::u16string& given_name);

// Replaces target, a running program's file that refuses to be replaced but
// may be renamed, by from: target is renamed to a hidden unique name beside
// it ("~fp" and eight hex digits, ".old"), from is renamed to target, and
// the old file is deleted at once where possible, else marked for deletion
// at restart, else left for a later run (RemoveAsideFiles). When from cannot
// take target's name, target gets its name back; when that fails too, the
// old file is kept beside it as target ".old" (or ".fileplacer-old" where
// that is taken), which no run removes, and the record says so
// (AsideFate::kKept). Only when wait allows replacing running programs;
// false otherwise, with nothing changed but for that kept file. The record
// names the target as given_name.
bool ReplaceAside(const std::u16string& from, const std::u16string& target,
                  const std::u16string& given_name, InUseWait* wait);

// A rename as MoveFileExW makes it (never over an existing file unless
// flags say so), true when done; a failure leaves its reason in
// GetLastError. The seam through which tests fail ReplaceAside's steps.
using Rename =
    std::function<bool(const std::u16string& from, const std::u16string& to, DWORD flags)>;

// ReplaceAside with its renames (but for the first, to the aside name)
// made by rename.
bool ReplaceAside(const std::u16string& from, const std::u16string& target,
                  const std::u16string& given_name, InUseWait* wait, const Rename& rename);

// Renames name (a system name) to a new hidden-to-be aside name in its
// folder ("~fp", eight hex digits, ".old"), never over an existing file;
// *aside is the name it took. The rename's reason when it could not.
std::error_code RenameAside(const std::u16string& name, std::u16string* aside);

// What becomes of a file just renamed aside: it is hidden, then deleted at
// once where possible, else marked for deletion at restart, else left for a
// later run (RemoveAsideFiles); *error says why it was not deleted at once.
AsideFate SettleAside(const std::u16string& aside, std::error_code* error);

// What a caller makes of a refused rename before the waiting decides.
enum class Refusal {
  kWait,     // a target in use is waited for (or renamed aside) as usual
  kSettled,  // the caller settled the matter another way: done
  kGiveUp,   // the refusal is the result
};

// Renames from over to with MoveFileExW (flags) in one step, trying again
// within waiting's budget while to is refused for a reason that goes away
// by itself (GoesAwayByItself); once the budget is spent, or at once for a
// running program's mapped file, to is renamed aside when wait allows it
// (ReplaceAside), else the holders are reported. on_refusal, when given,
// hears each refusal first and may change its reason; pause, when given,
// makes the pause between tries instead of waiting.PauseAfter. Empty when
// from took to's name (or on_refusal settled it). given_name names to in
// the record.
std::error_code RenameWhenFree(const std::u16string& from, const std::u16string& to,
                               const std::u16string& given_name, DWORD flags, TargetWait& waiting,
                               InUseWait* wait,
                               const std::function<Refusal(std::error_code&)>& on_refusal = {},
                               const std::function<bool(const std::error_code&)>& pause = {});

// Deletes the files that earlier runs renamed aside in folder (a system name
// with its closing "\") and that are no longer in use; the others stay.
// Each folder is looked at once per process.
void RemoveAsideFiles(const std::u16string& folder);

}  // namespace fp::win32
