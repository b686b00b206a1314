#pragma once

#include <string>

namespace fp {

// A moment in local time, as the calendar and the wall clock show it.
struct LocalDateTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;
};

// The current local time and its rendering in the user's locale.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current local date and time.
  virtual LocalDateTime Now() = 0;

  // The date of moment in the locale's short date format. Windows: the
  // user's locale; elsewhere the locale the environment selects for times
  // (LC_ALL, LC_TIME, LANG), the "C" locale when that is not available.
  virtual std::u16string ShortDateText(const LocalDateTime& moment) = 0;

  // The time of moment in the same locale's long time format (with seconds).
  virtual std::u16string LongTimeText(const LocalDateTime& moment) = 0;
};

// The system clock and the user's locale.
Clock& RealClock();

}  // namespace fp
