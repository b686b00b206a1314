#pragma once

#include <string>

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

}  // namespace fp::test
