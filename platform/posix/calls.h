// Small helpers the POSIX file services share.
#pragma once

// Small helpers that the POSIX halves of the file services share: each lives
// here once.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unicode.h"

namespace fp::posix {

// Retries a system call that a signal interrupted.
template <typename F>
auto Retry(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The system's reason as an error code; errno unless told.
inline std::error_code Errno(int error = errno) {
  return std::error_code(error, std::system_category());
}

// The name as the system takes it; false when it holds a NUL, which would
// cut it short and name another file.
inline bool ToNative(const std::u16string& name, std::string* native) {
  if (name.find(u'\0') != std::u16string::npos) return false;
  *native = Utf16ToUtf8(name);
  return true;
}

// ToNative as a value. A name holding a NUL becomes one that names nothing
// (ok is false), so the caller answers EINVAL instead of calling.
struct Native {
  explicit Native(const std::u16string& name) : ok(ToNative(name, &text)) {}
  const char* c_str() const { return text.c_str(); }
  std::string text;
  bool ok;
};

// Clears O_NONBLOCK, which only served to keep an open from waiting on a
// FIFO or device.
inline void ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Writes all of data; false with errno set (EIO where the system wrote
// nothing and gave no reason).
inline bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = Retry([&] { return ::write(fd, data.data(), data.size()); });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The folder part of a native name, "." when there is none.
inline std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The last part of a native name.
inline std::string LeafOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace fp::posix
