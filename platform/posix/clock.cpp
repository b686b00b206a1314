// The POSIX clock: local time and its text in the environment's locale.

#include "platform/clock.h"

#include <errno.h>
#include <locale.h>
#include <time.h>

#include "base/unicode.h"

namespace fp {
namespace {

// The time locale the environment selects, "C" when that one is not
// installed. Kept apart from the process's own locale, which stays "C".
locale_t TimeLocale() {
  static const locale_t locale = [] {
    locale_t result = ::newlocale(LC_TIME_MASK, "", locale_t{});
    if (result == locale_t{}) {
      result = ::newlocale(LC_TIME_MASK, "C", locale_t{});
    }
    return result;
  }();
  return locale;
}

std::u16string Format(const char* format, const LocalDateTime& moment) {
  struct tm fields = {};
  fields.tm_year = moment.year - 1900;
  fields.tm_mon = moment.month - 1;
  fields.tm_mday = moment.day;
  fields.tm_hour = moment.hour;
  fields.tm_min = moment.minute;
  fields.tm_sec = moment.second;
  fields.tm_isdst = -1;
  struct tm normalised = fields;
  // Fills in the weekday and day of the year that some locales' formats show.
  if (::mktime(&normalised) != static_cast<time_t>(-1)) fields = normalised;
  char buffer[256];
  const size_t length = ::strftime_l(buffer, sizeof buffer, format, &fields, TimeLocale());
  // The locale's text comes in its own character set; decoding keeps any
  // byte that is not UTF-8 so it is written back unchanged.
  return Utf8ToUtf16(std::string_view(buffer, length));
}

class PosixClock final : public Clock {
 public:
  LocalDateTime Now() override {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields = {};
    ::localtime_r(&now.tv_sec, &fields);
    LocalDateTime moment;
    moment.year = fields.tm_year + 1900;
    moment.month = fields.tm_mon + 1;
    moment.day = fields.tm_mday;
    moment.hour = fields.tm_hour;
    moment.minute = fields.tm_min;
    moment.second = fields.tm_sec;
    moment.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return moment;
  }
  std::u16string ShortDateText(const LocalDateTime& moment) override {
    return Format("%x", moment);
  }
  std::u16string LongTimeText(const LocalDateTime& moment) override { return Format("%X", moment); }
};

class PosixSleeper final : public Sleeper {
 public:
  std::chrono::milliseconds SteadyNow() override {
    struct timespec now = {};
    // The clock as of the last tick, as Windows' tick count: a report asks
    // for it at every job, and waits count in tens of milliseconds.
#ifdef CLOCK_MONOTONIC_COARSE
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 +
                                     now.tv_nsec / 1000000);
  }
  void Sleep(std::chrono::milliseconds duration) override {
    if (duration.count() <= 0) return;
    struct timespec left = {};
    left.tv_sec = static_cast<time_t>(duration.count() / 1000);
    left.tv_nsec = static_cast<long>(duration.count() % 1000) * 1000000L;
    // A signal cuts the pause short; the rest is still paused.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& RealClock() {
  static PosixClock clock;
  return clock;
}

Sleeper& RealSleeper() {
  static PosixSleeper sleeper;
  return sleeper;
}

}  // namespace fp
