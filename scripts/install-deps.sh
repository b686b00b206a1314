#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds need and the machine
# lacks. Usage: install-deps.sh linux|all
# "all" adds the Windows cross build and Wine, clang with libFuzzer for the
# fuzz targets, clang-format and clang-tidy for the checks, and GNU time for
# the memory measurements.
set -euo pipefail

packages=(cmake make g++ googletest)
if [ "${1:-all}" = all ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
  # The sanitizer and fuzzing builds, and the memory measurement.
  packages+=(clang libclang-rt-14-dev time)
  # The formatting check and the static analysis.
  packages+=(clang-format clang-tidy)
  # The release packages and their test: Debian's packaging tools, archive
  # tools and the cross binutils that check the Windows executable.
  packages+=(dpkg-dev lintian file zip unzip binutils-mingw-w64-x86-64)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
