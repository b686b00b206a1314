// The Win32 clock: local time and its text.

#include "platform/clock.h"

#include "platform/win32/prelude.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;

namespace {

// The day of the week stays 0 whatever the date, which does no harm: GetDateFormatEx works it out
// from year, month and day.
SYSTEMTIME ToSystemTime(const LocalDateTime& moment) {
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(moment.year);
  time.wMonth = static_cast<WORD>(moment.month);
  time.wDay = static_cast<WORD>(moment.day);
  time.wHour = static_cast<WORD>(moment.hour);
  time.wMinute = static_cast<WORD>(moment.minute);
  time.wSecond = static_cast<WORD>(moment.second);
  time.wMilliseconds = static_cast<WORD>(moment.millisecond);
  return time;
}

// For "12:30" the system call returns 6 and five characters are kept. On failure the buffer is
// never read, as it may hold nothing valid.
std::u16string FromBuffer(const wchar_t* buffer, int length) {
  // length counts the terminator; 0 means the call failed.
  if (length <= 1) return {};
  return FromW(buffer, static_cast<size_t>(length - 1));
}

class Win32Clock final : public Clock {
 public:
  LocalDateTime Now() override {
    SYSTEMTIME time;
    GetLocalTime(&time);
    LocalDateTime moment;
    moment.year = time.wYear;
    moment.month = time.wMonth;
    moment.day = time.wDay;
    moment.hour = time.wHour;
    moment.minute = time.wMinute;
    moment.second = time.wSecond;
    moment.millisecond = time.wMilliseconds;
    return moment;
  }

  std::u16string ShortDateText(const LocalDateTime& moment) override {
    const SYSTEMTIME time = ToSystemTime(moment);
    wchar_t buffer[128];
    return FromBuffer(buffer, GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time,
                                              nullptr, buffer, 128, nullptr));
  }

  std::u16string LongTimeText(const LocalDateTime& moment) override {
    const SYSTEMTIME time = ToSystemTime(moment);
    wchar_t buffer[128];
    // With no flags and no picture string, the user's long time format applies. The call fills
    // buffer before FromBuffer's body reads it.
    return FromBuffer(buffer,
                      GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, buffer, 128));
  }
};

class Win32Sleeper final : public Sleeper {
 public:
  std::chrono::milliseconds SteadyNow() override {
    // Milliseconds since the system started, so setting the wall clock does not disturb measured
    // intervals. It advances in steps of roughly 10 to 16 ms.
    return std::chrono::milliseconds(static_cast<long long>(GetTickCount64()));
  }
  void Sleep(std::chrono::milliseconds duration) override {
    // A negative duration must not reach the cast: -1 would become 4294967295, which is INFINITE.
    // The :: is needed because this method hides the system's Sleep.
    if (duration.count() > 0) ::Sleep(static_cast<DWORD>(duration.count()));
  }
};

}  // namespace

Clock& RealClock() {
  // Built on the first call and shared by all callers, who must not delete it.
  static Win32Clock clock;
  return clock;
}

Sleeper& RealSleeper() {
  static Win32Sleeper sleeper;
  return sleeper;
}

}  // namespace fp
