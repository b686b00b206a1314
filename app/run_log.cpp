#include "app/run_log.h"

#include <string>

#include "base/unicode.h"
#include "platform/system_message.h"

namespace fp {
namespace {

std::u16string Number(long long value) { return Utf8ToUtf16(std::to_string(value)); }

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
    case CopyOutcome::kFailed:
      text = u"błąd";
      break;
  }
  if (report.error) text += u": " + ReasonText(report.error);
  return text;
}

}  // namespace

std::u16string ReasonText(const std::error_code& error) {
  return SystemMessage(error) + u" (kod " + Number(error.value()) + u")";
}

RunLog::RunLog(LineWriter write)
    : write_(std::move(write)), start_(std::chrono::steady_clock::now()) {}

RunLog::~RunLog() {
  if (!worked_) return;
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
  holders_.clear();
  return text;
}

void RunLog::Count(const CopyReport& report) {
  if (report.ok()) {
    ++done_;
  } else {
    ++failed_;
  }
}

void RunLog::OnReplace(const std::u16string& source, const std::u16string& target) {
  worked_ = true;
  write_(u"Zamiana pliku " + Quoted(target) + u" kopią " + Quoted(source));
}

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
      holders_.clear();
      break;
    case ReplaceStep::kCopyInPlace:
      write_(u"Kopiowanie " + Quoted(from) + u" wprost do " + Quoted(to) + u": " + Outcome(report));
      break;
    case ReplaceStep::kDone:
      Count(report);
      break;
  }
}

void RunLog::OnJobList(const std::u16string& list, bool exists) {
  worked_ = true;
  write_(u"Lista zadań " + Quoted(list) + (exists ? u"" : u": nie istnieje, nic nie zrobiono"));
}

void RunLog::OnJob(const JobReport& job) {
  Count(job.report);
  write_(u"Zadanie " + Number(static_cast<long long>(job.job) + 1) + u": " + Quoted(job.source) +
         u" -> " + Quoted(job.target) + u": " + Outcome(job.report));
}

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

void RunLog::OnWaited(const std::u16string& target, std::chrono::milliseconds waited,
                      const std::error_code& reason, bool released) {
  write_(u"Oczekiwanie na " + Quoted(target) + u": " + Number(waited.count()) + u" ms, " +
         (released ? u"cel zwolniony" : u"cel nadal zajęty") + u": " + ReasonText(reason));
}

void RunLog::OnBudgetSpent(std::chrono::milliseconds budget) {
  write_(u"Limit oczekiwania na zajęte pliki (" + Number(budget.count()) +
         u" ms) wyczerpany: dalsze pliki bez czekania");
}

void RunLog::OnHolders(const std::u16string& /*target*/,
                       const std::vector<std::u16string>& programs) {
  holders_ = u", używany przez: ";
  for (size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) holders_ += u", ";
    holders_ += programs[i];
  }
}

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
  }
  if (error && fate != AsideFate::kRemoved) {
    old_file += u" (nie można usunąć od razu: " + ReasonText(error) + u")";
  }
  write_(u"Przeniesienie używanego pliku " + Quoted(target) + u" do " + Quoted(aside) +
         u": nowa kopia na jego miejscu, stary plik: " + old_file);
}

}  // namespace fp
