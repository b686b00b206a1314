#!/usr/bin/env bash
# Writes the notices of the runtime libraries that the static programs carry
# in them, packaging/notices/linux.txt and packaging/notices/windows.txt,
# which every package ships beside fileplacer's own licence.
#
# Where the texts come from: the Debian packages that hold the libraries the
# link takes (packaging/runtime_components.sh names them), each package's
# /usr/share/doc/<package>/copyright word for word, and the licence texts
# those files point to in /usr/share/common-licenses/. They are kept in the
# repository, not read at build time, so a build does not depend on what the
# build machine has installed and two builds give the same packages.
#
# Refresh them whenever the compilers or the C library change (a new Debian
# release, a new GCC or mingw-w64): run this script on the build machine and
# commit what it changes.
#
# Usage: packaging/notices/refresh.sh
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
components=$here/../runtime_components.sh

# section TITLE FILE: a text under a title, set off from the one before.
section() {
  printf '\n%s\n%s\n\n' "$(printf '=%.0s' {1..78})" "$1"
  cat "$2"
}

# write_notices PLATFORM TITLE INTRO LICENCE...: the notices of one platform's
# program: INTRO, one paragraph, says what the program carries; then each
# component's Debian copyright file and the common licence texts named.
write_notices() {
  local platform=$1 title=$2 intro=$3 out=$here/$1.txt
  local -A seen=()
  {
    printf '%s\n' "Notices of the software included in fileplacer's $title program" ""
    fold -s -w 78 <<<"$intro" | sed 's/ *$//'
    printf '\n%s\n' "The components, with the Debian packages their parts were taken from:"
    while IFS=$'\t' read -r name package version source licence; do
      printf '  - %s: %s %s (source package %s), licence %s\n' \
        "$name" "$package" "$version" "$source" "$licence"
    done < <("$components" "$platform")
    while IFS=$'\t' read -r name package version source licence; do
      local copyright
      copyright=$(realpath "/usr/share/doc/$package/copyright")
      [ -n "${seen[$copyright]:-}" ] && continue
      seen[$copyright]=1
      section "The copyright file of the Debian package $package $version" "$copyright"
    done < <("$components" "$platform")
    shift 3
    local licence
    for licence in "$@"; do
      section "The text of the licence $licence (/usr/share/common-licenses/$licence)" \
        "/usr/share/common-licenses/$licence"
    done
  } >"$out"
  echo "wrote $out"
}

write_notices linux Linux "fileplacer itself is released under the MIT licence (LICENSE). \
The Linux program is linked statically: it carries in it parts of the GNU C \
Library (glibc), released under the GNU Lesser General Public License, \
version 2.1 or later, and of GCC's runtime libraries libstdc++ and libgcc, \
released under the GNU General Public License, version 3 or later, with the \
GCC Runtime Library Exception, version 3.1. The program links these \
libraries unchanged; their sources are those of the Debian packages named \
below, available from Debian's archive (apt-get source glibc gcc-12)." \
  LGPL-2.1 GPL-3

write_notices windows Windows "fileplacer itself is released under the MIT licence \
(LICENSE.txt). The Windows program is linked statically: it carries in it \
parts of the mingw-w64 runtime (mostly under the Zope Public License 2.1, \
with parts in the public domain or under permissive licences, as its \
copyright file below says), of winpthreads (MIT licence) and of GCC's \
runtime libraries libstdc++ and libgcc, released under the GNU General \
Public License, version 3 or later, with the GCC Runtime Library Exception, \
version 3.1. The program links these libraries unchanged; their sources are \
those of the Debian packages named below, available from Debian's archive \
(apt-get source mingw-w64 gcc-mingw-w64)." \
  GPL-3
