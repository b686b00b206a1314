// The clock service: the local date and time, and their text.
#pragma once

#include <chrono>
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

// Time that only moves forward, and pauses of the one thread: what a bounded
// wait needs. A fake one lets tests drive a wait without waiting.
class Sleeper {
 public:
  virtual ~Sleeper() = default;

  // The time since some fixed moment before the run, as of the system's
  // last tick (a few milliseconds; cheap enough to ask for at every job);
  // never goes back.
  virtual std::chrono::milliseconds SteadyNow() = 0;

  // Pauses the thread for about duration.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The system's steady clock and pauses.
Sleeper& RealSleeper();

}  // namespace fp
