#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds need and the machine
# lacks. Usage: install-deps.sh linux|release|all
# "linux" is the native build and its tests. "release" is what
# scripts/release.sh needs: both compilers and the packaging tools.
# "all" adds to both the Windows tests under Wine, clang with libFuzzer for
# the fuzz targets, clang-format and clang-tidy for the checks, GNU time for
# the memory measurements, lintian for the release test, what the
# power-loss test needs and NSIS for the installer the Windows suite builds.
set -euo pipefail
mode=${1:-all}

packages=(cmake make g++)
case "$mode" in
  linux) packages+=(googletest) ;;
  release | all)
    # Both builds and the packaging: the Windows cross compiler and its
    # binutils (which also check the Windows executable), dpkg-dev for
    # dpkg-shlibdeps (the .deb's Depends), file for CPack's look at the
    # executables, zip and unzip to rewrite the ZIP in a fixed order.
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev file gzip tar zip
      unzip git)
    if [ "$mode" = all ]; then
      packages+=(googletest wine wine64)
      # The sanitizer and fuzzing builds, and the memory measurement.
      packages+=(clang libclang-rt-14-dev time)
      # The formatting check and the static analysis.
      packages+=(clang-format clang-tidy)
      # The release test's check of the .deb.
      packages+=(lintian)
      # The power-loss test: its FUSE recorder, the file systems' tools, strace.
      packages+=(fuse3 libfuse3-dev pkg-config e2fsprogs xfsprogs btrfs-progs strace)
      # The Windows suite builds and runs an installer made from the
      # README's NSIS example.
      packages+=(nsis)
    fi
    ;;
  *)
    echo "usage: $0 linux|release|all" >&2
    exit 2
    ;;
esac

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
