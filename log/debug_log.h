#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/services.h"

namespace fp {

class AppIniFile;

// The optional debug log: a text file beside the settings file, switched on
// by the settings key "log" in section "DEBUG". Off by default. Each line is
// appended by opening and closing the file, so the log holds every line
// written before a crash and others can read it between lines; nothing stays
// open, so its shutdown step has nothing to do. Uses the services' files and
// clock, and the settings file for the switch and the name.
class DebugLog {
 public:
  // Start-up step, after the settings' own: reads the switch, takes
  // DebugLogFileName from the settings file's name (whether or not the log
  // is on) and, when the log is on, creates the file with its title line if
  // it is missing and writes the separator line and the start line. Never
  // fails: when any of this fails (the settings file cannot be located, the
  // log file cannot be created) the log stays off for the run and start-up
  // goes on. settings must outlive the log. run, when given, follows the
  // start line's program name (the version and the process, so that two
  // runs writing one log can be told apart).
  DebugLog(const Services& services, AppIniFile& settings, std::u16string_view run = {});
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool DebugLogEnabled() const { return enabled_; }
  const std::u16string& DebugLogFileName() const { return file_name_; }

  // Appends "<local date and time> <message>" when the log is on. The file is
  // never created here, and every failure is swallowed: the line is lost and
  // the caller goes on.
  void WriteDebugLog(const std::u16string& message);

 private:
  void CreateLogFile();

  Services services_;
  AppIniFile& settings_;
  bool enabled_ = false;
  std::u16string file_name_;
};

// The application's title as it stands on the log's first line: the file
// name part of exe_name up to its first ".", every character after the first
// in lower case ("SETUP.EXE" gives "Setup").
std::u16string ApplicationTitle(std::u16string_view exe_name);

// moment as the locale writes a date and time: the short date, a space and
// the long time; the time is left out when moment is exactly midnight.
std::u16string DateTimeText(Clock& clock, const LocalDateTime& moment);

}  // namespace fp
