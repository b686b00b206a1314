// Fuzz target: ReplaceAll in both modes.

// ReplaceAll in both modes: it ends or refuses, a refusal leaves the text as
// it was, the plain mode leaves no occurrence when it ends normally, and the
// quote-aware mode is one left-to-right pass where no quote is involved.

#include <string>

#include "common/text_replace.h"
#include "fuzz/fuzz_check.h"

namespace {

bool Contains(std::u16string_view text, std::u16string_view part) {
  return !part.empty() && text.find(part) != std::u16string_view::npos;
}

// One left-to-right pass over the text as it was, each occurrence replaced
// where it starts.
std::u16string OnePass(std::u16string_view text, std::u16string_view search,
                       std::u16string_view replacement) {
  if (search.empty()) return std::u16string(text);
  std::u16string result;
  size_t from = 0;
  for (size_t at = text.find(search); at != std::u16string_view::npos;
       at = text.find(search, from)) {
    result.append(text.substr(from, at - from));
    result.append(replacement);
    from = at + search.size();
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace std::literals;
  FuzzedDataProvider data(bytes, size);
  const bool quote_aware = data.ConsumeBool();
  const std::u16string_view alphabet = u"ab\"#13!@$\r"sv;
  std::u16string search = fp::fuzz::PickText(data, alphabet, 4);
  std::u16string replacement = fp::fuzz::PickText(data, alphabet, 6);
  if (data.ConsumeBool()) {
    // The placeholder itself, where the detour guard has to step in.
    (data.ConsumeBool() ? search : replacement) += fp::ReplacePlaceholder;
  }
  const std::u16string original = fp::fuzz::PickText(data, alphabet, 300);

  std::u16string text = original;
  try {
    fp::ReplaceAll(text, search, replacement, quote_aware);
  } catch (const fp::EReplaceError&) {
    FP_FUZZ_CHECK(text == original);
    return 0;
  }
  if (!quote_aware && !Contains(replacement, search)) FP_FUZZ_CHECK(!Contains(text, search));
  const bool no_quotes = original.find(u'"') == std::u16string::npos &&
                         search.find(u'"') == std::u16string::npos &&
                         replacement.find(u'"') == std::u16string::npos;
  if (quote_aware && no_quotes && !Contains(replacement, search) &&
      !Contains(original, fp::ReplacePlaceholder)) {
    FP_FUZZ_CHECK(text == OnePass(original, search, replacement));
  }
  return 0;
}
