// The hidden names beside a target for a job's staged copy and old file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fp {

// The hidden names beside a target under which an all-or-nothing job list
// keeps a job's staged copy (".fp-" sixteen hex digits ".new") and, while
// the list is applied, the old target (the same digits, ".old"). Short and
// of a fixed length, so they fit wherever the target's own name fits, and
// of a form no other part of the program uses, so nothing else ever
// removes them.
struct StageNames {
  std::u16string stage;
  std::u16string backup;
};

// The names for target (links already resolved) from the number key.
StageNames StageNamesFor(const std::u16string& target, uint64_t key);

// name's folder with its final separator; empty for a bare name.
std::u16string FolderOfName(const std::u16string& name);

// A folder (as FolderOfName gives it) in the form its identity is asked
// for: without its final separator (a root keeps it), "." for a bare
// name's folder.
std::u16string FolderForIdentity(const std::u16string& folder);

// The file name of the stage for key, without a folder.
std::u16string StageLeaf(uint64_t key);

// The keys of one list's staged copies share their upper 32 bits, its tag,
// so that a run finishing a journal whose end a power cut lost can find the
// copies it no longer names: ListPrefix is the start of each such name's
// leaf (".fp-" and the tag's eight hex digits), read from any one of them.
uint64_t ListKey(uint32_t tag, uint32_t number);
std::u16string ListPrefix(const std::u16string& stage);
// Whether leaf is of the staged copy's form (".fp-", sixteen hex digits,
// ".new").
bool IsStageLeaf(std::u16string_view leaf);

// Whether stage and backup are the names StageNamesFor gives target for
// one key: in target's own folder, of the hidden form. A journal naming
// anything else is not acted on.
bool AreStageNamesFor(const std::u16string& target, const std::u16string& stage,
                      const std::u16string& backup);

}  // namespace fp
