// A list of strings, sorted or not, with names and values.

#include "components/string_list.h"

#include <algorithm>

#include "base/strings.h"

namespace fp {

// Holds texts in one vector whose order, once the list is sorted, must match what Compare says,
// because Add finds its place by binary search. Insert and Put are therefore refused on a sorted
// list, and a change of the comparison sorts it again. Sorting, searching and the duplicate test
// share Compare, so they agree on which texts are equal.
const ClassInfo& TStringList::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TStringList>(u"TStringList", &TPersistent::StaticClass()).Build();
  return info;
}

void TStringList::CheckIndex(int index, int count) const {
  if (index < 0 || index >= count) {
    throw EStringListError(
        FormatText(u"List index out of bounds (%s)", {U16(std::to_string(index))}));
  }
}

const std::u16string& TStringList::operator[](int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)];
}

int TStringList::Compare(std::u16string_view a, std::u16string_view b) const {
  if (case_sensitive_) return a.compare(b);
  return UpperCaseAscii(a).compare(UpperCaseAscii(b));
}

int TStringList::Add(std::u16string text) {
  if (!sorted_) {
    items_.push_back(std::move(text));
    return Count() - 1;
  }
  auto less = [this](const std::u16string& a, const std::u16string& b) {
    return Compare(a, b) < 0;
  };
  // This finds the first text not less than the new one, so an equal text, if there is one, sits
  // exactly here.
  const auto first = std::lower_bound(items_.begin(), items_.end(), text, less);
  if (first != items_.end() && Compare(*first, text) == 0) {
    // The list stays unchanged and the caller gets the index of the text already there.
    if (duplicates_ == TDuplicates::dupIgnore) return static_cast<int>(first - items_.begin());
    if (duplicates_ == TDuplicates::dupError) {
      throw EStringListError(u"String list does not allow duplicates");
    }
  }
  // An accepted duplicate goes behind its equals: adding "B" to "a", "b", "c" without regard to
  // case gives index 2.
  const auto at = std::upper_bound(first, items_.end(), text, less);
  const auto inserted = items_.insert(at, std::move(text));
  return static_cast<int>(inserted - items_.begin());
}

void TStringList::Insert(int index, std::u16string text) {
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  // One more than Count() is allowed, so an index equal to Count() appends.
  CheckIndex(index, Count() + 1);
  items_.insert(items_.begin() + index, std::move(text));
}

void TStringList::Put(int index, std::u16string text) {
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  CheckIndex(index, Count());
  items_[static_cast<size_t>(index)] = std::move(text);
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

// Checks the items one by one, so it works on unsorted lists too.
int TStringList::IndexOf(std::u16string_view text) const {
  for (int i = 0; i < Count(); ++i) {
    if (Compare(items_[static_cast<size_t>(i)], text) == 0) return i;
  }
  return -1;
}

void TStringList::Sort() {
  // A stable sort keeps texts that compare equal, such as "b" and "B", in their earlier order.
  std::stable_sort(
      items_.begin(), items_.end(),
      [this](const std::u16string& a, const std::u16string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  case_sensitive_ = case_sensitive;
  // The old order may not fit the new comparison: "a", "B" is sorted without regard to case, but
  // with it "B" comes first.
  if (sorted_) Sort();
}

void TStringList::Assign(const TPersistent* source) {
  const auto* list = dynamic_cast<const TStringList*>(source);
  if (!list) {
    // The base version raises the error for a null source and gives any other class its chance
    // through AssignTo.
    TPersistent::Assign(source);
    return;
  }
  if (list == this) return;
  items_ = list->items_;
  sorted_ = list->sorted_;
  duplicates_ = list->duplicates_;
  case_sensitive_ = list->case_sensitive_;
}

}  // namespace fp
