// Tests of the clock service.

#include "platform/clock.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "platform/text_case.h"

namespace fp {
namespace {

TEST(RealClock, GivesTheLocalTimeAndTheLocaleRendersIt) {
  Clock& clock = RealClock();
  const LocalDateTime now = clock.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);

  const LocalDateTime moment{2024, 11, 28, 14, 35, 47, 0};
  const std::string date = Utf16ToUtf8(clock.ShortDateText(moment));
  const std::string time = Utf16ToUtf8(clock.LongTimeText(moment));
  EXPECT_NE(date.find("28"), std::string::npos) << date;
  EXPECT_NE(date.find("11"), std::string::npos) << date;
  EXPECT_EQ(date.find("35"), std::string::npos) << date;  // no time in the date
  EXPECT_NE(time.find("35"), std::string::npos) << time;
  EXPECT_NE(time.find("47"), std::string::npos) << time;  // the long format has seconds
  EXPECT_EQ(time.find("28"), std::string::npos) << time;  // no date in the time
}

TEST(LowerCase, LowersEveryLetterBySystemRules) {
  EXPECT_EQ(LowerCase(U16("SETUP Ąę ÉÀ Ж 1.EXE")), U16("setup ąę éà ж 1.exe"));
  EXPECT_EQ(LowerCase(u""), u"");
  const std::u16string pair = u"\U0001F600";  // surrogate pairs stay as they are
  EXPECT_EQ(LowerCase(pair), pair);
}

}  // namespace
}  // namespace fp
