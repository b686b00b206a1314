// Tests of the program's exceptions and their messages.

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/unicode.h"

namespace fp {
namespace {

// Builds EInOutError in three forms, with operation, name and reason, without the reason, and from
// a finished message alone, and reads back the parts and the message composed from them.
TEST(EInOutError, CarriesTheOperationTheNameAndTheSystemsReason) {
  const std::error_code missing(ENOENT, std::generic_category());
  const EInOutError error(u"open", u"C:\\data\\ż.txt", missing);
  EXPECT_EQ(error.Operation(), u"open");
  EXPECT_EQ(error.Name(), u"C:\\data\\ż.txt");
  EXPECT_EQ(error.Reason(), std::errc::no_such_file_or_directory);
  // The reason's wording differs between standard libraries, so the expected text takes it from
  // the same error_code.
  EXPECT_EQ(error.Message(), u"Cannot open \"C:\\data\\ż.txt\": " + Utf8ToUtf16(missing.message()));
  EXPECT_EQ(std::string(error.what()), Utf16ToUtf8(error.Message()));
}

TEST(EInOutError, WithoutAReasonTheMessageEndsAtTheName) {
  const EInOutError error(u"write", u"out.txt");
  // An error_code of zero tests false, which is how a caller tells that no reason was given.
  EXPECT_FALSE(error.Reason());
  EXPECT_EQ(error.Message(), u"Cannot write \"out.txt\"");
}

TEST(EInOutError, AMessageOfTheCallersOwnStaysAsGiven) {
  const EInOutError error(u"stop");
  EXPECT_EQ(error.Message(), u"stop");
  EXPECT_EQ(error.Operation(), u"");
  EXPECT_EQ(error.Name(), u"");
  EXPECT_FALSE(error.Reason());
}

}  // namespace
}  // namespace fp
