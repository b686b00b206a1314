#!/usr/bin/env bash
# Lists the runtime libraries the static programs of one platform carry in
# them, as the installed compilers link them: one line each, tab-separated,
#   component, Debian package, package version, source package, SPDX licence
# The package is the one that holds the archive the link takes
# (`-print-file-name`), and its version the one installed now, so the list
# follows the build machine rather than a copy of it kept here.
#
# Usage: runtime_components.sh linux|windows
set -euo pipefail
export LC_ALL=C

gcc_runtime='GPL-3.0-or-later WITH GCC-exception-3.1'
case ${1:-} in
  linux)
    compiler=${FP_LINUX_CXX:-c++}
    components=(
      "glibc|libc.a|LGPL-2.1-or-later"
      "libstdc++|libstdc++.a|$gcc_runtime"
      "libgcc|libgcc_eh.a|$gcc_runtime"
    )
    ;;
  windows)
    compiler=${FP_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
    components=(
      "mingw-w64-crt|libmingwex.a|ZPL-2.1"
      "winpthreads|libwinpthread.a|MIT"
      "libstdc++|libstdc++.a|$gcc_runtime"
      "libgcc|libgcc_eh.a|$gcc_runtime"
    )
    ;;
  *)
    echo "usage: $0 linux|windows" >&2
    exit 2
    ;;
esac

for entry in "${components[@]}"; do
  IFS='|' read -r name archive licence <<<"$entry"
  file=$("$compiler" -print-file-name="$archive")
  if [ "$file" = "$archive" ]; then
    echo "$0: $compiler links no $archive" >&2
    exit 1
  fi
  file=$(realpath "$file")
  package=$(dpkg-query -S "$file" | head -n1 | cut -d: -f1)
  fields=$(dpkg-query -W -f='${Version}\t${source:Package}' "$package")
  printf '%s\t%s\t%s\t%s\n' "$name" "$package" "$fields" "$licence"
done
