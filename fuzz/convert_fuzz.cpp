// Fuzz target: the strict integer rule and the Boolean read through it.

// The strict integer rule and the Boolean read through it, against a plain
// reading of the rule with numbers far wider than the result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/convert.h"
#include "base/exceptions.h"
#include "common/ini_file.h"
#include "fuzz/fuzz_check.h"
#include "platform/profile_files.h"

namespace {

// Optional leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x" or "0x", and nothing else. Decimal
// fits a signed 32-bit integer; hexadecimal takes 32 bits and wraps.
std::optional<int32_t> Reference(std::u16string_view text) {
  size_t i = text.find_first_not_of(u' ');
  if (i == std::u16string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  std::u16string_view rest = text.substr(i);
  unsigned base = 10;
  for (std::u16string_view prefix : {u"0x", u"0X", u"$", u"x", u"X"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      base = 16;
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  // Checked after every digit, so it never gets near 64 bits.
  uint64_t magnitude = 0;
  for (const char16_t c : rest) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<unsigned>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = static_cast<unsigned>(c - u'a' + 10);
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = static_cast<unsigned>(c - u'A' + 10);
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > uint64_t{1} << 40) return std::nullopt;  // far too big either way
  }
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFu) return std::nullopt;
    const auto bits = static_cast<uint32_t>(magnitude);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

// One value under every key.
class OneValue : public fp::ProfileFiles {
 public:
  explicit OneValue(std::u16string value) : value_(std::move(value)) {}
  std::u16string ReadString(const std::u16string&, const std::u16string&, const std::u16string&,
                            const std::u16string&) override {
    return value_;
  }
  std::vector<std::u16string> ReadSectionKeys(const std::u16string&,
                                              const std::u16string&) override {
    return {};
  }
  fp::FileResult WriteString(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&) override {
    return std::make_error_code(std::errc::permission_denied);
  }

 private:
  std::u16string value_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace std::literals;
  FuzzedDataProvider data(bytes, size);
  const bool def = data.ConsumeBool();
  const std::u16string text =
      fp::fuzz::PickText(data, u" +-$xX0123456789aAfFgG\t\u0660\uFF10"sv, 24);

  const std::optional<int32_t> expected = Reference(text);
  int32_t value = 12345;
  const bool parsed = fp::TryStrToInt(text, &value);
  FP_FUZZ_CHECK(parsed == expected.has_value());
  FP_FUZZ_CHECK(parsed ? value == *expected : value == 12345);
  try {
    FP_FUZZ_CHECK(fp::StrToInt(text) == *expected);
  } catch (const fp::EConvertError&) {
    FP_FUZZ_CHECK(!parsed);
  }

  OneValue profiles(text);
  fp::IniFile ini(profiles, u"f.ini");
  FP_FUZZ_CHECK(ini.ReadInteger(u"S", u"k", -7) == expected.value_or(-7));
  FP_FUZZ_CHECK(ini.ReadBool(u"S", u"k", def) == (expected ? *expected != 0 : def));
  return 0;
}
