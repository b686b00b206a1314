#include "log/debug_log.h"

#include <exception>

#include "common/file_helpers.h"
#include "common/text_file.h"
#include "platform/file_system.h"
#include "platform/text_case.h"
#include "settings/app_ini_file.h"

namespace fp {

std::u16string ApplicationTitle(std::u16string_view exe_name) {
  std::u16string_view name = SplitPath(exe_name).name;
  name = name.substr(0, name.find(u'.'));
  if (name.empty()) return {};
  return name[0] + LowerCase(name.substr(1));
}

std::u16string DateTimeText(Clock& clock, const LocalDateTime& moment) {
  std::u16string text = clock.ShortDateText(moment);
  if (moment.hour != 0 || moment.minute != 0 || moment.second != 0 || moment.millisecond != 0) {
    text += u' ';
    text += clock.LongTimeText(moment);
  }
  return text;
}

DebugLog::DebugLog(const Services& services, AppIniFile& settings, std::u16string_view run)
    : services_(services), settings_(settings) {
  try {
    enabled_ = settings_.ReadAppIniBool(u"DEBUG", u"log", false);
    file_name_ = PathNoExt(settings_.AppIniFileName()) + u".log";
    if (!enabled_) return;
    // Where another user may change the log's folder (a run as root whose
    // per-user folder lies among that user's files), a link planted at the
    // log's name would carry these writes to a file of that user's
    // choosing: the run goes on without a log.
    std::u16string folder(SplitPath(file_name_).folder);
    if (folder.empty()) folder.assign(1, u'.');
    if (!services_.files->CheckPrivateFolder(folder)) {
      enabled_ = false;
      return;
    }
    if (!services_.files->FileExists(file_name_)) CreateLogFile();
    WriteDebugLog(u"*******************");
    WriteDebugLog(u"Uruchomiono program " + settings_.AppExeName() + std::u16string(run));
  } catch (const std::exception&) {
    // Diagnostics that cannot start must not stop the job the program was
    // started for: the run goes on without a log.
    enabled_ = false;
  }
}

void DebugLog::CreateLogFile() {
  TextWriter log = TextWriter::Create(*services_.files, file_name_);
  log.WriteLine(ApplicationTitle(settings_.AppExeName()) + u"  logfile");
  log.Close();
}

void DebugLog::WriteDebugLog(const std::u16string& message) {
  if (!enabled_) return;
  try {
    // Appending never creates the file: one removed during the run stays
    // gone and the line is lost.
    TextWriter log = TextWriter::Append(*services_.files, file_name_);
    log.WriteLine(DateTimeText(*services_.clock, services_.clock->Now()) + u" " + message);
    log.Close();
  } catch (const std::exception&) {
    // A lost log line is not worth disturbing the caller.
  }
}

}  // namespace fp
