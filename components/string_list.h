// A list of strings, sorted or not, with names and values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/exceptions.h"
#include "components/persistent.h"

namespace fp {

// An index out of range, or an operation the list's settings forbid.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// What Add does on a sorted list with a text that is already there.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

// An ordered list of texts. Unsorted, it keeps the order texts were added
// in. Sorted, it keeps them ordered (ASCII letters compared without regard
// to case unless CaseSensitive) and Duplicates decides about equal texts.
class TStringList : public TPersistent {
 public:
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EStringListError "List index out of bounds (<index>)".
  const std::u16string& operator[](int index) const;
  const std::vector<std::u16string>& Items() const { return items_; }

  // Appends (unsorted) or inserts at its sorted place; returns the index.
  int Add(std::u16string text);
  // Not allowed on a sorted list.
  void Insert(int index, std::u16string text);
  void Put(int index, std::u16string text);
  void Delete(int index);
  void Clear() { items_.clear(); }

  // The first index of a text equal to text, or -1.
  int IndexOf(std::u16string_view text) const;

  bool Sorted() const { return sorted_; }
  // Switching sorting on sorts the list.
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool case_sensitive);
  void Sort();

  // From another string list: its items in its order and its Sorted,
  // Duplicates and CaseSensitive settings, so the copy equals the source.
  void Assign(const TPersistent* source) override;

 private:
  int Compare(std::u16string_view a, std::u16string_view b) const;
  void CheckIndex(int index, int count) const;

  std::vector<std::u16string> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  bool case_sensitive_ = false;
};

}  // namespace fp
