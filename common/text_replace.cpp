// Replacing every occurrence of a text, with a stand-in where needed.

#include "common/text_replace.h"

namespace fp {
namespace {

bool Contains(std::u16string_view text, std::u16string_view part) {
  return !part.empty() && text.find(part) != std::u16string_view::npos;
}

// Replaces until no occurrence is left; false when it gives up (see
// ReplaceAll), with text then left alone.
//
// Replacing the first occurrence again and again, occurrences formed where
// the pieces join included, comes down to one pass: characters move from
// the input to the output, and whenever the output ends in the search text,
// that is the first occurrence (all have the same length, so the first to
// end is the first to begin). It is taken off, and the replacement goes in
// front of the remaining input, to be read like the rest, joins included.
bool ReplacePlain(std::u16string& text, std::u16string_view search,
                  std::u16string_view replacement) {
  if (search.empty() || text.find(search) == std::u16string::npos) return true;
  const size_t max_size = kReplaceGrowth * text.size() + kReplaceSlack;
  size_t rounds_left = max_size;
  std::u16string input(text.rbegin(), text.rend());  // read from the back
  std::u16string output;
  output.reserve(text.size());
  while (!input.empty()) {
    output += input.back();
    input.pop_back();
    if (output.size() < search.size() ||
        std::u16string_view(output).substr(output.size() - search.size()) != search) {
      continue;
    }
    if (rounds_left-- == 0) return false;
    output.resize(output.size() - search.size());
    input.append(replacement.rbegin(), replacement.rend());
    if (output.size() + input.size() > max_size) return false;
  }
  text = std::move(output);
  return true;
}

void ReplaceOutsideQuotes(std::u16string& text, std::u16string_view search,
                          std::u16string_view replacement) {
  if (search.empty()) return;
  const std::u16string_view source = text;
  std::u16string result;
  bool in_quotes = false;
  for (size_t p = 0; p < source.size(); ++p) {
    const char16_t ch = source[p];
    if (ch == u'"') in_quotes = !in_quotes;
    if (!in_quotes && source.size() - p >= search.size() &&
        source.compare(p, search.size(), search) == 0) {
      result += replacement;
      p += search.size() - 1;
    } else {
      result += ch;
    }
  }
  text = std::move(result);
}

// One replacing without the placeholder detour; false when the plain mode
// gave up.
bool ReplaceOnce(std::u16string& text, std::u16string_view search, std::u16string_view replacement,
                 bool quote_aware) {
  if (quote_aware) {
    ReplaceOutsideQuotes(text, search, replacement);
    return true;
  }
  return ReplacePlain(text, search, replacement);
}

}  // namespace

void ReplaceAll(std::u16string& text, std::u16string_view search, std::u16string_view replacement,
                bool quote_aware) {
  const bool detour = Contains(replacement, search);
  if (detour &&
      (Contains(ReplacePlaceholder, search) || Contains(replacement, ReplacePlaceholder))) {
    throw EReplaceError(FormatText(
        u"Cannot replace '%s' by '%s': the replacement holds the search text, and one of them "
        u"collides with the replacement placeholder",
        {search, replacement}));
  }
  // The work is done on a copy, so a refusal leaves the caller's text as it
  // was.
  std::u16string work = text;
  const bool ended = detour ? ReplaceOnce(work, search, ReplacePlaceholder, quote_aware) &&
                                  ReplaceOnce(work, ReplacePlaceholder, replacement, quote_aware)
                            : ReplaceOnce(work, search, replacement, quote_aware);
  if (!ended) {
    throw EReplaceError(
        FormatText(u"Cannot replace '%s' by '%s': the replacing keeps forming the search text anew",
                   {search, replacement}));
  }
  text = std::move(work);
}

}  // namespace fp
