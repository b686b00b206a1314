// The debug-log lines of what the copy driver did.

#include "app/run_log.h"

#include <string>

#include "base/unicode.h"
#include "platform/system_message.h"

namespace fp {
namespace {

// Turns the events of a run into lines of log text, hands them to write_ and counts outcomes for a
// closing line. OnReplace, OnJobList and OnRecovery set worked_, without which the destructor
// writes nothing. A single replace is counted at its kDone step and a plain list at each OnJob,
// while an all-or-nothing list adds failures as jobs are staged and successes in bulk at
// OnListEnd. holders_ links events: the names OnHolders stores wait for a later line about a
// failed copy, so OnHolders has to come before that event.
std::u16string Number(long long value) { return Utf8ToUtf16(std::to_string(value)); }

// Nothing inside the name is escaped; the quotes keep an empty name visible in the line.
std::u16string Quoted(const std::u16string& name) { return u"\"" + name + u"\""; }

// What became of a copy, in the words of the log.
std::u16string OutcomeText(const CopyReport& report) {
  std::u16string text;
  switch (report.outcome) {
    case CopyOutcome::kCopied:
      text = u"skopiowano";
      break;
    case CopyOutcome::kCopiedInPlace:
      text = u"skopiowano wprost do celu (bez ochrony przed przerwaniem)";
      break;
    case CopyOutcome::kPending:
      text = u"oczekuje";
      break;
    case CopyOutcome::kSourceUnusable:
      text = u"błąd: źródło nie jest istniejącym zwykłym plikiem";
      break;
    case CopyOutcome::kTargetUnusable:
      text = u"błąd: celu nie można zastąpić";
      break;
    case CopyOutcome::kSameFile:
      text = u"pominięto: źródło i cel to ten sam plik";
      break;
    case CopyOutcome::kUnchanged:
      text = u"pominięto: cel ma już tę samą zawartość";
      break;
    case CopyOutcome::kAtRestart:
      text = u"kopia czeka obok celu, zastąpi go ponowne uruchomienie systemu";
      break;
    case CopyOutcome::kFailed:
      text = u"błąd";
      break;
  }
  // An error_code tests true when its value is not zero, so an outcome without a system reason
  // ends with no colon.
  if (report.error) text += u": " + ReasonText(report.error);
  return text;
}

}  // namespace

std::u16string ReasonText(const std::error_code& error) {
  return SystemMessage(error) + u" (kod " + Number(error.value()) + u")";
}

// The clock starts here, so the closing line's time also covers what runs before the first copy,
// such as RunProgram reading the copy settings. The writer is called as late as the destructor, so
// whatever it refers to must outlive this object.
RunLog::RunLog(LineWriter write)
    : write_(std::move(write)), start_(std::chrono::steady_clock::now()) {}

RunLog::~RunLog() {
  if (!worked_) return;
  // A destructor is noexcept unless declared otherwise, so an exception from building the text or
  // from write_ would end the process if it left here.
  try {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    write_(u"Koniec: wykonano " + Number(static_cast<long long>(done_)) + u", nieudanych " +
           Number(static_cast<long long>(failed_)) + u", czas " + Number(elapsed.count()) + u" ms");
  } catch (...) {
    // A lost closing line is not worth ending the program over.
  }
}

std::u16string RunLog::Outcome(const CopyReport& report) {
  std::u16string text = OutcomeText(report);
  if (!report.ok()) text += holders_;
  // Cleared after a success as well: programs that held a target which was copied in the end must
  // not be named for the next failing job. With A and B stored, one failing line ends in "A, B"
  // and the next names nobody unless OnHolders came again.
  holders_.clear();
  return text;
}

// Staged jobs do not come through here, since whether they succeed is not known until their list
// ends.
void RunLog::Count(const CopyReport& report) {
  // A copy waiting for the restart did all this run can do.
  if (report.ok() || report.outcome == CopyOutcome::kAtRestart) {
    ++done_;
  } else {
    ++failed_;
  }
}

void RunLog::OnReplace(const std::u16string& source, const std::u16string& target) {
  worked_ = true;
  write_(u"Zamiana pliku " + Quoted(target) + u" kopią " + Quoted(source));
}

// Steps are logged as they come but counted only at kDone, so a replace that reports a check, a
// temporary copy and a replacement adds one to the counters, not three.
void RunLog::OnReplaceStep(ReplaceStep step, const std::u16string& from, const std::u16string& to,
                           const CopyReport& report) {
  switch (step) {
    case ReplaceStep::kCheck:
      write_(u"Sprawdzenie " + Quoted(from) + u" i " + Quoted(to) + u": " + Outcome(report));
      break;
    case ReplaceStep::kCopyToTemp:
      write_(u"Kopiowanie " + Quoted(from) + u" do " + Quoted(to) + u": " + Outcome(report));
      break;
    case ReplaceStep::kTempIsSource:
      write_(u"Źródło to już " + Quoted(from) + u": bez kopiowania");
      break;
    case ReplaceStep::kReplace:
      // The old target goes in the same step as the new one takes its name.
      write_(u"Zastąpienie " + Quoted(to) + u" plikiem " + Quoted(from) + u": " +
             (report.ok() ? u"wykonano" : u"błąd: " + ReasonText(report.error) + holders_));
      // This line takes its reason straight from the report and not through Outcome, so it has to
      // drop the names itself; left in place they would show up again on a later failing line.
      holders_.clear();
      break;
    case ReplaceStep::kCopyInPlace:
      write_(u"Kopiowanie " + Quoted(from) + u" wprost do " + Quoted(to) + u": " + Outcome(report));
      break;
    case ReplaceStep::kDone:
      // Outcomes no step line tells: the target was left as it was, or
      // waits for the restart.
      if (report.outcome == CopyOutcome::kUnchanged || report.outcome == CopyOutcome::kAtRestart) {
        write_(u"Zastąpienie " + Quoted(to) + u" plikiem " + Quoted(from) + u": " +
               Outcome(report));
      }
      Count(report);
      break;
  }
}

void RunLog::OnJobList(const std::u16string& list, bool exists) {
  // Set for a missing list too, so the log still gets its closing line.
  worked_ = true;
  write_(u"Lista zadań " + Quoted(list) + (exists ? u"" : u": nie istnieje, nic nie zrobiono"));
}

// The job index starts at zero, so job 0 is logged as "Zadanie 1". Outcome empties holders_, so it
// must be called once a line: a second call would lose the names.
void RunLog::OnJob(const JobReport& job) {
  Count(job.report);
  write_(u"Zadanie " + Number(static_cast<long long>(job.job) + 1) + u": " + Quoted(job.source) +
         u" -> " + Quoted(job.target) + u": " + Outcome(job.report));
}

// An unset error means "OK" reached its place. The name is used only for kFile, and kNowhere does
// not look at the error.
void RunLog::OnResult(ResultPlace place, const std::u16string& name, const std::error_code& error) {
  switch (place) {
    case ResultPlace::kFile:
      write_(error ? u"Wynik \"OK\" utracony: nie można zapisać " + Quoted(name) + u": " +
                         ReasonText(error)
                   : u"Wynik \"OK\" zapisano w " + Quoted(name));
      break;
    case ResultPlace::kStandardOutput:
      write_(error ? u"Wynik \"OK\" utracony: błąd standardowego wyjścia: " + ReasonText(error)
                   : u"Wynik \"OK\" wypisano na standardowe wyjście");
      break;
    case ResultPlace::kNowhere:
      write_(u"Wynik \"OK\" utracony: brak standardowego wyjścia");
      break;
  }
}

}  // namespace fp

namespace fp {

// A wait changes neither counter, however it ends: the report of the copy itself decides that.
void RunLog::OnWaited(const std::u16string& target, std::chrono::milliseconds waited,
                      const std::error_code& reason, bool released) {
  write_(u"Oczekiwanie na " + Quoted(target) + u": " + Number(waited.count()) + u" ms, " +
         (released ? u"cel zwolniony" : u"cel nadal zajęty") + u": " + ReasonText(reason));
}

void RunLog::OnBudgetSpent(std::chrono::milliseconds budget) {
  write_(u"Limit oczekiwania na zajęte pliki (" + Number(budget.count()) +
         u" ms) wyczerpany: dalsze pliki bez czekania");
}

// Replaces what was stored before, so only the latest call's names count. The target is not kept:
// the names go to the next failing line that reads holders_, whichever file that line is about.
void RunLog::OnHolders(const std::u16string& /*target*/,
                       const std::vector<std::u16string>& programs) {
  holders_ = u", używany przez: ";
  for (size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) holders_ += u", ";
    holders_ += programs[i];
  }
}

// The fates take two paths. Where the new copy took the target's place, the switch only picks the
// words for the old file and the shared line at the end is written. The held and kept fates do not
// fit that sentence, so they write their own line and return.
void RunLog::OnMovedAside(const std::u16string& target, const std::u16string& aside, AsideFate fate,
                          const std::error_code& error) {
  std::u16string old_file;
  switch (fate) {
    case AsideFate::kRemoved:
      old_file = u"usunięto";
      break;
    case AsideFate::kRemovedAtRestart:
      old_file = u"zostanie usunięty przy ponownym uruchomieniu systemu";
      break;
    case AsideFate::kLeft:
      old_file = u"pozostawiono, usunie go następne uruchomienie";
      break;
    case AsideFate::kHeldUntilRestart:
    case AsideFate::kHeld:
      // Nothing moved: the old file keeps its name while it is held.
      write_(u"Stary plik " + Quoted(target) + u" pozostał jako " + Quoted(aside) +
             u": otwarty przez inny program (" + ReasonText(error) + u"); " +
             (fate == AsideFate::kHeld
                  ? std::u16string(u"można go usunąć, gdy zostanie zwolniony")
                  : std::u16string(u"zostanie usunięty przy ponownym uruchomieniu systemu")));
      return;
    case AsideFate::kKept:
      // The target's name is empty: the one thing a person needs is where
      // the old file is.
      write_(u"Przeniesienie używanego pliku " + Quoted(target) + u" do " + Quoted(aside) +
             u": nowa kopia nie zajęła jego miejsca (" + ReasonText(error) +
             u"), a stary plik nie mógł wrócić na swoje miejsce; zachowano go pod tą nazwą");
      return;
  }
  // The added words say the file could not be deleted at once, which would contradict kRemoved, so
  // an error is ignored there.
  if (error && fate != AsideFate::kRemoved) {
    old_file += u" (nie można usunąć od razu: " + ReasonText(error) + u")";
  }
  write_(u"Przeniesienie używanego pliku " + Quoted(target) + u" do " + Quoted(aside) +
         u": nowa kopia na jego miejscu, stary plik: " + old_file);
}

}  // namespace fp

// All-or-nothing job lists.
namespace fp {
namespace {

// kNone leaves the switch for the general text at the end. UnfinishedText tests for kNone before
// it calls, so it words that case itself.
std::u16string ProblemText(JournalProblem problem) {
  switch (problem) {
    case JournalProblem::kNone:
      break;
    case JournalProblem::kUnreadable:
      return u"nie można go odczytać";
    case JournalProblem::kForeign:
      return u"to nie jest dziennik tego programu";
    case JournalProblem::kDamaged:
      return u"uszkodzony";
    case JournalProblem::kForeignName:
      return u"wskazuje pliki spoza folderów swoich zadań";
    case JournalProblem::kCutShort:
      return u"urwany po zmianie celów";
    case JournalProblem::kSharedFolder:
      return u"leży w folderze, który mogą zmieniać inni użytkownicy";
    case JournalProblem::kUnknownFiles:
      return u"pliki zadania nie odpowiadają niczemu, co zapisał";
  }
  return u"nie można dokończyć żadnej ze stron";
}

// The failed step of a finish: which job, which name, why.
std::u16string StepText(const ListFinish& finish) {
  // Either part may be missing. Job 2 with the name a.txt and code 5 gives "zadanie 3", the quoted
  // name, a colon and the reason; an error alone gives just the reason. With neither, the text
  // stays empty, which OnListEnd tests for.
  std::u16string text;
  if (!finish.name.empty()) {
    text =
        u"zadanie " + Number(static_cast<long long>(finish.job) + 1) + u", " + Quoted(finish.name);
  }
  if (finish.error) text += (text.empty() ? u"" : u": ") + ReasonText(finish.error);
  return text;
}

// A journal not acted on, or a step that failed, in words.
std::u16string UnfinishedText(const ListFinish& finish) {
  // Both callers come here only for kRefused and kFailed, so what is not refused is worded as
  // failed. The text has no subject, as the callers have already put the word for the journal
  // before it.
  if (finish.end == ListEnd::kRefused) {
    std::u16string text = u"odrzucony: ";
    if (finish.problem != JournalProblem::kNone) {
      text += ProblemText(finish.problem);
      // The number is printed as it is, without the 1 that job indexes get added; 0 prints no line
      // number.
      if (finish.line > 0)
        text += u" (wiersz " + Number(static_cast<long long>(finish.line)) + u")";
      // Cut short, or files unknown: the target says why; there is no
      // system reason.
      if ((finish.problem == JournalProblem::kCutShort ||
           finish.problem == JournalProblem::kUnknownFiles) &&
          !finish.name.empty()) {
        text += u": " + StepText(finish);
      } else if (finish.error) {
        // Also reached by a journal cut short or with unknown files when no name came with it: the
        // bare reason is then all there is to add.
        text += u": " + ReasonText(finish.error);
      }
    } else {
      text += u"nie można go dokończyć w żadną stronę: " + StepText(finish);
    }
    return text + u"; pozostawiony bez zmian do sprawdzenia";
  }
  return u"nie dokończono: " + StepText(finish) + u"; dokończy to następne uruchomienie";
}

}  // namespace

// Comparing with std::errc goes through the error's generic condition, so system codes that map to
// it match without being listed here.
void RunLog::OnRunLock(const std::u16string& lock, const std::error_code& error) {
  write_(u"Blokada " + Quoted(lock) + u": " +
         (error == std::errc::resource_unavailable_try_again ? u"nadal trzyma ją inne uruchomienie"
                                                             : u"błąd: " + ReasonText(error)));
}

// Adds nothing to the counters: the jobs belong to an earlier list, and the closing line counts
// only this run's.
void RunLog::OnRecovery(const std::u16string& journal, const ListFinish& finish) {
  worked_ = true;
  std::u16string text = u"Dziennik przerwanej listy " + Quoted(journal) + u": ";
  switch (finish.end) {
    case ListEnd::kForward:
      text += u"lista dokończona, wszystkie cele mają nowe pliki";
      break;
    case ListEnd::kBack:
      text += u"lista wycofana, wszystkie cele mają dawne pliki";
      break;
    case ListEnd::kRefused:
    case ListEnd::kFailed:
      text += UnfinishedText(finish);
      break;
  }
  write_(text);
}

void RunLog::OnStaged(const JobReport& job) {
  std::u16string outcome;
  if (job.report.outcome == CopyOutcome::kPending) {
    outcome = u"przygotowano";
  } else {
    outcome = Outcome(job.report);
    // A target that needs no copy is not a failure. It is not counted as done here either, because
    // OnListEnd adds the list's jobs in one go: with 2 jobs unchanged and 3 pending, both counters
    // stay as they were until a forward end with jobs at 5 adds 5.
    if (job.report.outcome != CopyOutcome::kSameFile &&
        job.report.outcome != CopyOutcome::kUnchanged) {
      ++failed_;
    }
  }
  write_(u"Zadanie " + Number(static_cast<long long>(job.job) + 1) + u": " + Quoted(job.source) +
         u" -> " + Quoted(job.target) + u": " + outcome);
}

void RunLog::OnUnstaged(const JobReport& job) {
  // Only the jobs that would fail too are worth a line.
  if (job.report.outcome == CopyOutcome::kPending) return;
  ++failed_;
  write_(u"Zadanie " + Number(static_cast<long long>(job.job) + 1) + u": " + Quoted(job.source) +
         u" -> " + Quoted(job.target) + u": " + Outcome(job.report));
}

void RunLog::OnBlankJobIgnored(size_t job) {
  // A blank job at the end is neither done nor failed, so the counters stay as they are.
  write_(u"Zadanie " + Number(static_cast<long long>(job) + 1) +
         u": puste źródło i cel na końcu listy (zbędny pusty wiersz): pominięto");
}

void RunLog::OnListRefused(ListRefusal why, const std::error_code& error) {
  std::u16string text = u"Lista nie została zastosowana: ";
  switch (why) {
    case ListRefusal::kNoStateFolder:
      text += u"brak folderu na dziennik";
      break;
    case ListRefusal::kSharedFolder:
      text += u"folder na dziennik mogą zmieniać inni użytkownicy";
      break;
    case ListRefusal::kLockBusy:
      text += u"nie uzyskano blokady";
      break;
    case ListRefusal::kJournalLeft:
      text += u"dziennik wcześniejszej listy czeka na sprawdzenie";
      break;
    case ListRefusal::kJournalFailed:
      text += u"nie można utworzyć dziennika";
      break;
    case ListRefusal::kListUnreadable:
      text += u"nie można przeczytać listy do końca";
      break;
  }
  // Some refusals may come without a system error; the line then goes straight from the words
  // above to its ending.
  if (error) text += u": " + ReasonText(error);
  write_(text + u"; żaden cel nie został zmieniony");
}

// Only a forward end adds to done_, since only then do the list's jobs take effect. If 2 jobs
// could not be staged and the list went back, the closing line counts those 2 as failed and none
// of the list's jobs as done.
void RunLog::OnListEnd(const ListFinish& finish, size_t jobs, bool staged_all) {
  switch (finish.end) {
    case ListEnd::kForward:
      done_ += jobs;
      write_(u"Lista zastosowana w całości: zadań " + Number(static_cast<long long>(jobs)));
      break;
    case ListEnd::kBack:
      // The failed step is named only if every job was staged: the failure then came later and no
      // job line has told it. Otherwise the lines of OnStaged and OnUnstaged have already given
      // the reasons.
      write_(u"Lista nie została zastosowana" +
             (staged_all && !StepText(finish).empty() ? u": błąd, " + StepText(finish) : u"") +
             u"; żaden cel nie został zmieniony");
      break;
    case ListEnd::kRefused:
    case ListEnd::kFailed:
      write_(u"Lista nie została zastosowana do końca: dziennik " + UnfinishedText(finish));
      break;
  }
}

}  // namespace fp
