// The fuzz targets' check of a property, with the input's meaning shown.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace fp::fuzz {

// What the current input means, shown with a broken property.
inline std::string& Context() {
  static std::string context;
  return context;
}

// Text for the context: printable ASCII as it is, anything else escaped.
inline std::string Show(std::u16string_view text) {
  std::string shown = "\"";
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'"') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      shown += escape;
    }
  }
  return shown + "\"";
}

// A broken property: reported and turned into a crash, which libFuzzer
// records together with the input that caused it.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, what, Context().c_str());
  std::abort();
}

// Text from fuzz bytes, over a small alphabet that the parsers give a
// meaning to (blanks, quotes, brackets, separators, line breaks, NUL, a
// byte-order mark, surrogates) and a few ordinary letters, so that the
// fuzzer meets the interesting cases often.
inline std::u16string PickText(FuzzedDataProvider& data, std::u16string_view alphabet,
                               size_t max_length) {
  std::u16string text;
  const size_t length = data.ConsumeIntegralInRange<size_t>(0, max_length);
  for (size_t i = 0; i < length && data.remaining_bytes() > 0; ++i) {
    text += alphabet[data.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)];
  }
  return text;
}

}  // namespace fp::fuzz

#define FP_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fp::fuzz::Fail(#condition, __FILE__, __LINE__))
