#include "common/text_replace.h"

namespace fp {
namespace {

bool Contains(std::u16string_view text, std::u16string_view part) {
  return !part.empty() && text.find(part) != std::u16string_view::npos;
}

void ReplacePlain(std::u16string& text, std::u16string_view search,
                  std::u16string_view replacement) {
  if (search.empty()) return;
  // Each round searches from the start again on purpose: a join of the
  // pieces can form a new occurrence before the one just replaced.
  for (size_t at = text.find(search); at != std::u16string::npos; at = text.find(search)) {
    text.replace(at, search.size(), replacement);
  }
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
    if (in_quotes || source.size() - p < search.size()) {
      result += ch;
    } else if (source.compare(p, search.size(), search) == 0) {
      result += replacement;
      p += search.size() - 1;
    } else {
      result += ch;
    }
  }
  text = std::move(result);
}

}  // namespace

void ReplaceAll(std::u16string& text, std::u16string_view search, std::u16string_view replacement,
                bool quote_aware) {
  if (Contains(replacement, search)) {
    if (Contains(ReplacePlaceholder, search) || Contains(replacement, ReplacePlaceholder)) {
      throw EReplaceError(FormatText(
          u"Cannot replace '%s' by '%s': the replacement holds the search text, and one of them "
          u"collides with the replacement placeholder",
          {search, replacement}));
    }
    ReplaceAll(text, search, ReplacePlaceholder, quote_aware);
    ReplaceAll(text, ReplacePlaceholder, replacement, quote_aware);
    return;
  }
  if (quote_aware) {
    ReplaceOutsideQuotes(text, search, replacement);
  } else {
    ReplacePlain(text, search, replacement);
  }
}

}  // namespace fp
