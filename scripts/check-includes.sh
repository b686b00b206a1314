#!/usr/bin/env bash
# Keeps the system's headers where they belong: <windows.h> only through
# platform/win32/prelude.h (which takes out the macros that would rename the
# program's own functions), and POSIX headers and tests of the operating
# system only in platform/. The tests' support helpers that stand alone and
# the Windows benchmark, which links none of the program, are the exceptions.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
complain() {
  echo "$1" >&2
  status=1
}

# The stand-alone Windows programs of the tests and the benchmark.
standalone='^(tests/support/(hold_file|keep_running)_win32\.cpp|bench/windows/)'

while IFS= read -r file; do
  [ "$file" = platform/win32/prelude.h ] && continue
  [[ $file =~ $standalone ]] && continue
  complain "$file includes <windows.h>; include \"platform/win32/prelude.h\" instead"
done < <(git grep -l -E '^\s*#\s*include\s*<windows\.h>' -- '*.cpp' '*.h' || true)

# A file that includes another Windows header includes the prelude too, so
# the macros that header brings in with <windows.h> are gone before the
# file's own code (the prelude's #undef holds whichever comes first).
while IFS= read -r file; do
  [[ $file =~ $standalone ]] && continue
  grep -q '#include "platform/win32/prelude.h"' "$file" ||
    complain "$file includes a Windows header but not \"platform/win32/prelude.h\""
done < <(git grep -l -E '^\s*#\s*include\s*<(shlobj|restartmanager|winternl|winioctl|shellapi|aclapi|sddl)\.h>' -- '*.cpp' '*.h' || true)

# POSIX headers and tests of the system outside platform/ and the tests'
# support helpers.
posix='^\s*#\s*include\s*<(unistd|fcntl|dirent|signal|pthread|dlfcn|sys/[a-z_]+|linux/[a-z_]+)\.h>'
os_test='^\s*#\s*(if|ifdef|ifndef|elif).*(_WIN32|__linux__|__unix__|_POSIX_|__APPLE__)'
while IFS= read -r file; do
  case "$file" in platform/* | tests/* | bench/* | fuzz/*) continue ;; esac
  complain "$file uses a system header or tests the system outside platform/"
done < <(git grep -l -E "$posix|$os_test" -- '*.cpp' '*.h' || true)

[ $status -eq 0 ] && echo "includes: <windows.h> only through the prelude, system headers only in platform/"
exit $status
