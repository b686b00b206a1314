#pragma once

// The parts of the Win32 copy (copy_file.cpp) that staging a copy
// beside its target uses too, so both keep a target's properties alike.
// Windows only.

#include <string>
#include <system_error>

#include "platform/win32/prelude.h"

namespace fp::win32 {

// Attributes a new target takes from its source, as CopyFileW gives them.
DWORD AttributesOfNewTarget(DWORD source_attributes);
// Attributes that belong to an existing target rather than to its content,
// which it keeps when replaced.
DWORD AttributesKeptByTarget(DWORD target_attributes);
// Sets or clears delete-on-close on an open file.
bool MarkDeleteOnClose(HANDLE handle, bool on);
// Copies the rest of in to out.
std::error_code CopyOpenContent(HANDLE in, HANDLE out);
// Sets times and attributes; a zero time or attributes value leaves that
// one as it is.
std::error_code SetTimesAndAttributes(HANDLE handle, const FILETIME& created,
                                      const FILETIME& last_write, DWORD attributes);
// Makes copy (opened with WRITE_DAC) the equal of target (opened with
// READ_CONTROL, attributes target_attributes) in all but its content and
// attributes: security, compression.
std::error_code TakeTargetsProperties(HANDLE target, DWORD target_attributes, HANDLE copy);
// Copies from's named streams onto to, which must not be marked for
// deletion.
std::error_code CopyNamedStreams(const std::u16string& from, const std::u16string& to);

}  // namespace fp::win32
