#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace fp::fuzz {

// A broken property: reported and turned into a crash, which libFuzzer
// records together with the input that caused it.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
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
