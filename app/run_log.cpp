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
      write_(u"Sprawdzenie " + Quoted(from) + u" i " + Quoted(to) + u": " + OutcomeText(report));
      break;
    case ReplaceStep::kCopyToTemp:
      write_(u"Kopiowanie " + Quoted(from) + u" do " + Quoted(to) + u": " + OutcomeText(report));
      break;
    case ReplaceStep::kTempIsSource:
      write_(u"Źródło to już " + Quoted(from) + u": bez kopiowania");
      break;
    case ReplaceStep::kReplace:
      // The old target goes in the same step as the new one takes its name.
      write_(u"Zastąpienie " + Quoted(to) + u" plikiem " + Quoted(from) + u": " +
             (report.ok() ? u"wykonano" : u"błąd: " + ReasonText(report.error)));
      break;
    case ReplaceStep::kCopyInPlace:
      write_(u"Kopiowanie " + Quoted(from) + u" wprost do " + Quoted(to) + u": " +
             OutcomeText(report));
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
         u" -> " + Quoted(job.target) + u": " + OutcomeText(job.report));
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
