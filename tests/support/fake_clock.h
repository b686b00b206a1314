// A clock that stands still, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace fp::test {

// A clock that stands still at now and writes dates as "D<y>-<m>-<d>" and
// times as "T<h>:<m>:<s>", so tests can tell which part a text came from.
class FakeClock : public Clock {
 public:
  LocalDateTime now{2024, 3, 9, 14, 5, 7, 250};

  LocalDateTime Now() override { return now; }
  std::u16string ShortDateText(const LocalDateTime& m) override {
    return Text("D", m.year, m.month, m.day, "-");
  }
  std::u16string LongTimeText(const LocalDateTime& m) override {
    return Text("T", m.hour, m.minute, m.second, ":");
  }

 private:
  static std::u16string Text(const char* tag, int a, int b, int c, const char* sep) {
    const std::string text =
        tag + std::to_string(a) + sep + std::to_string(b) + sep + std::to_string(c);
    return std::u16string(text.begin(), text.end());
  }
};

// Steady time that moves only when asked: each pause is recorded and moves
// it on by the pause's length, and each reading by tick (a try's own time),
// so a wait runs at once and its course can be checked.
class FakeSleeper : public Sleeper {
 public:
  std::chrono::milliseconds now{1000};
  std::chrono::milliseconds tick{0};
  std::vector<std::chrono::milliseconds> pauses;
  // Runs after each pause: the moment a test lets a target go.
  std::function<void()> on_pause;

  std::chrono::milliseconds SteadyNow() override {
    const auto reading = now;
    now += tick;
    return reading;
  }
  void Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    now += duration;
    if (on_pause) on_pause();
  }
  std::chrono::milliseconds Paused() const {
    std::chrono::milliseconds total{0};
    for (const auto pause : pauses) total += pause;
    return total;
  }
};

}  // namespace fp::test
