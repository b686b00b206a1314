// Replacing every occurrence of a text, with a stand-in where needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/exceptions.h"

namespace fp {

// The stand-in a search text is turned into first when it also occurs in its
// own replacement (see ReplaceAll).
inline constexpr std::u16string_view ReplacePlaceholder = u"!@##$#@#$#$#@";

// How far the plain mode of ReplaceAll goes before it gives up: the text may
// grow to kReplaceGrowth times its length plus kReplaceSlack characters, and
// as many replacements may be made.
inline constexpr size_t kReplaceGrowth = 16;
inline constexpr size_t kReplaceSlack = 4096;

// ReplaceAll was given a search text and replacement it cannot work with.
class EReplaceError : public Exception {
 public:
  using Exception::Exception;
};

// Replaces every occurrence of search in text by replacement, in place.
// Comparisons are exact and case-sensitive.
//
// Plain mode (quote_aware false) keeps replacing the first occurrence until
// none is left, so occurrences that arise where the pieces join are replaced
// too. An empty search text is never found. A replacement that, joined with
// its neighbours, keeps forming the search text anew (search "ab",
// replacement "bbaa", text "aab") would never let this mode end: it gives up
// with EReplaceError once the text has grown past, or the replacements
// numbered more than, kReplaceGrowth times the text's length plus
// kReplaceSlack. The program's own uses turn fixed escapes into single
// control characters, which only shrink the text and stay far below that.
//
// Quote-aware mode makes one left-to-right pass over the text as it was on
// entry and leaves every stretch that follows an opening double quote alone;
// a closing quote is compared like any other character. An empty search text
// leaves the text as it is here too (matching nothing, it could otherwise
// only be inserted before every character without end).
//
// When search occurs inside replacement, every occurrence is first turned
// into ReplacePlaceholder and the placeholder then into the replacement, in
// the same mode; without that the plain mode would find the search text
// again in each inserted replacement. A placeholder already in the text
// comes out as the replacement too. That detour itself cannot end when the
// search text also occurs in the placeholder or the replacement contains the
// placeholder: such inputs are refused with EReplaceError. Whenever
// EReplaceError is raised, the caller's text stays as it was.
void ReplaceAll(std::u16string& text, std::u16string_view search, std::u16string_view replacement,
                bool quote_aware = false);

}  // namespace fp
