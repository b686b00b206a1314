// Fuzz target: the UTF-8 and UTF-16 conversion.

// UTF-8 <-> UTF-16 with escapes for undecodable bytes: any byte string comes
// back exactly, and well-formed UTF-16 does too.

#include <string>

#include "base/unicode.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string original(reinterpret_cast<const char*>(bytes), size);
  const std::u16string text = fp::Utf8ToUtf16(original);
  FP_FUZZ_CHECK(fp::Utf16ToUtf8(text) == original);
  FP_FUZZ_CHECK(text.size() <= original.size());

  // The same bytes read as UTF-16 units: when they hold no lone surrogate,
  // they are text that UTF-8 carries exactly.
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  bool well_formed = true;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      well_formed = false;
    }
  }
  const std::string encoded = fp::Utf16ToUtf8(units);
  FP_FUZZ_CHECK(fp::Utf16ToUtf8(fp::Utf8ToUtf16(encoded)) == encoded);
  if (well_formed) FP_FUZZ_CHECK(fp::Utf8ToUtf16(encoded) == units);
  return 0;
}
