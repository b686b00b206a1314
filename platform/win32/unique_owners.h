// Owners for what Windows hands out besides kernel handles.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/win32/prelude.h"

namespace fp::win32 {

// Owners for what the system hands out besides kernel handles (those live in
// UniqueHandle). Each frees exactly once, when it goes; copying is not
// possible, and freeing never throws.

// Closes an open registry key.
struct RegistryKeyCloser {
  void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using UniqueRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Frees memory the shell allocated for the caller (item ID lists).
struct CoTaskMemFreer {
  void operator()(void* memory) const noexcept { ::CoTaskMemFree(memory); }
};
template <typename T>
using UniqueCoTaskMem = std::unique_ptr<T, CoTaskMemFreer>;

// Frees the environment block GetEnvironmentStringsW handed out.
struct EnvironmentStringsFreer {
  void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};
using UniqueEnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsFreer>;

}  // namespace fp::win32
