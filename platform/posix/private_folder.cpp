// Whether a folder is this user's alone (CheckPrivateFolder on POSIX).

// Whether a folder is this user's alone: the test a folder must pass before
// the program keeps its journal and lock there, so that no other user can
// plant a link where the journal is written or forge a journal a later run
// would act on.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"
#include "platform/posix/file_swap.h"

namespace fp::posix {
namespace {

// Links followed on the way, as the kernel counts them.
constexpr int kMostLinks = 40;

// Where a folder lies on the walk: on the way, or at its end (the folder
// checked itself).
enum class Place { kOnTheWay, kEnd };

Place PlaceAt(bool end) { return end ? Place::kEnd : Place::kOnTheWay; }

// Whether another user may change what the folder st holds: by owning it,
// or by writing it. A group may write it only where it is this user's own
// group (a private group, as many systems give each user). A sticky folder
// (as /tmp) lets others add names but not touch this user's: it is fine on
// the way (the next step's owner is checked), not as the folder itself.
bool OthersMayChange(const struct stat& st, Place place) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) return true;
  const bool group_writes = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid();
  const bool others_write = (st.st_mode & S_IWOTH) != 0;
  if (!group_writes && !others_write) return false;
  return place == Place::kEnd || (st.st_mode & S_ISVTX) == 0;
}

class Walk {
 public:
  // Walks name (full, or relative to real, a folder already checked) down
  // to its end, following links; *real is then the folder's name without
  // links. Only the end is held to the rule for the folder itself.
  std::error_code Check(const std::string& name, std::string* real, Place place) {
    const bool last = place == Place::kEnd;
    // A relative name (only a link's) goes on from the folder so far.
    if (name.starts_with('/')) {
      real->assign(1, '/');
      if (const std::error_code refused = Examine(*real, PlaceAt(last && name == "/")))
        return refused;
    }
    size_t start = 0;
    while (start < name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      const std::string part = name.substr(start, end - start);
      const bool at_end = last && name.find_first_not_of('/', end) == std::string::npos;
      start = end + 1;
      if (part.empty() || part == ".") {
        if (at_end) {
          if (const std::error_code refused = Examine(*real, Place::kEnd)) return refused;
        }
        continue;
      }
      if (part == "..") {
        // real holds no link, so its parent is found by its name.
        const size_t slash = real->find_last_of('/');
        real->erase(slash == 0 ? 1 : slash);
        if (const std::error_code refused = Examine(*real, PlaceAt(at_end))) return refused;
        continue;
      }
      const std::string next = (*real == "/" ? "/" : *real + "/") + part;
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) return Errno();
      if (S_ISLNK(st.st_mode)) {
        // Whoever owns a link decides where it leads: it must be ours too.
        if (st.st_uid != ::geteuid() && st.st_uid != 0) return Errno(EACCES);
        if (++links_ > kMostLinks) return Errno(ELOOP);
        std::string text;
        if (!ReadLink(next, static_cast<size_t>(st.st_size), &text)) return Errno();
        if (const std::error_code refused = Check(text, real, PlaceAt(at_end))) return refused;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
      if (OthersMayChange(st, PlaceAt(at_end))) return Errno(EACCES);
      *real = next;
    }
    return {};
  }

 private:
  static std::error_code Examine(const std::string& folder, Place place) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return Errno();
    if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
    return OthersMayChange(st, place) ? Errno(EACCES) : std::error_code();
  }

  int links_ = 0;
};

}  // namespace

std::error_code CheckPrivateFolder(const std::u16string& folder) {
  const Native native(folder);
  if (!native.ok) return Errno(EINVAL);
  std::string name = native.text;
  if (name.empty()) return Errno(ENOENT);
  if (!MakeFull(&name)) return Errno();
  std::string real;
  return Walk().Check(name, &real, Place::kEnd);
}

}  // namespace fp::posix
