#!/usr/bin/env bash
# Builds the release packages from clean: the Windows ZIP and the Linux
# .tar.gz and .deb, each with its software bill of materials (SPDX) inside
# and a copy of it beside, into OUTDIR (default: out/ in the repository),
# with a SHA256SUMS file over them all.
#
# Usage: release.sh [OUTDIR]
#
# Two runs on one commit give byte-identical packages. The release date is
# SOURCE_DATE_EPOCH, by default the last commit's time. FP_RELEASE_BUILD_ROOT
# names the folder that receives the build folders release-linux and
# release-windows (default: build/ in the repository); both are wiped first so
# nothing of an earlier build leaks in. FP_SIGN_WINDOWS names a command that
# signs the Windows program in place (given the file's name); it runs before
# the SBOM and the checksums are made (docs/releasing.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build_root=${FP_RELEASE_BUILD_ROOT:-$root/build}
jobs=$(nproc)

# What the builds and the packaging need, installed when missing.
"$root/scripts/install-deps.sh" release

# Everything that could make two runs differ is pinned: the release date,
# the locale (sort order, date names), the time zone (ZIP stores local
# times) and the permissions new files and folders get.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC
umask 022

mkdir -p "$out"
out=$(cd "$out" && pwd)
# Packages are unpacked and packed again beside the build folders, on the
# same file system.
scratch=$build_root/release-repack
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

# build_and_package NAME [CMAKE_ARGS...]: a clean Release build without the
# tests, then CPack's packages into the build folder's packages/.
build_and_package() {
  local name=$1
  shift
  local dir=$build_root/release-$name
  echo "=== $name: configure and build in $dir"
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DFP_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "=== $name: package"
  cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" >/dev/null
}

# CPack's packages hold the right files and times, but not every byte is
# fixed: the archives list their files in the order the file system returns
# them and the ZIP also keeps the builder's user and group, and the .deb's
# Installed-Size adds up the sizes the file system reports, folders included.
# So each package is written anew from its contents: in name order, with root
# as owner, the release date on every entry and sizes that only depend on the
# files.

# Each package carries its software bill of materials (SPDX), written into
# the unpacked tree before it is packed again, so it lists the files exactly
# as shipped; a copy goes beside the packages as <package>.spdx.
#
# add_sbom PLATFORM PACKAGE TREE SBOM: writes TREE/SBOM for the package
# PACKAGE (its name without extension) and copies it out.
add_sbom() {
  local platform=$1 package=$2 tree=$3 sbom=$4
  "$root/packaging/write_sbom.sh" "$platform" "$package" "$version" "$tree" "$sbom"
  cp "$tree/$sbom" "$out/$package.spdx"
  made+=("$package.spdx")
}

# repack_deb PACKAGE: dpkg-deb builds the package again from the unpacked
# tree and control files; it writes the files in name order and takes the
# archive times from SOURCE_DATE_EPOCH. The SBOM is added with the control
# files set aside, so it lists the installed files only, and md5sums is made
# anew to cover it. Installed-Size is counted the way dpkg-gencontrol counts
# it: each file in KiB rounded up, 1 KiB for anything else. One compressor
# thread, so the package does not depend on the number of cores: xz writes
# its multi-threaded output differently.
repack_deb() {
  local package=$1 tree=$scratch/deb control=$scratch/deb-control name size
  name=$(basename "$package")
  rm -rf "$tree" "$control"
  dpkg-deb --raw-extract "$package" "$tree"
  mv "$tree/DEBIAN" "$control"
  add_sbom linux "$(basename "$name" .deb)" "$tree" usr/share/doc/fileplacer/fileplacer.spdx
  mv "$control" "$tree/DEBIAN"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
    xargs -d '\n' md5sum) >"$tree/DEBIAN/md5sums"
  size=$(find "$tree" -mindepth 1 -path "$tree/DEBIAN" -prune -o \
    \( -type f -printf '%s\n' \) -o \( ! -type f -printf '1\n' \) |
    awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$tree" "$out/$name" >/dev/null
  made+=("$name")
}

# The archives hold one top folder named like the package.

# repack_tar_gz PACKAGE: gzip -n keeps the name and time out of its header.
repack_tar_gz() {
  local package=$1 tree=$scratch/tgz top
  top=$(basename "$package" .tar.gz)
  rm -rf "$tree" && mkdir -p "$tree"
  tar -xzf "$package" -C "$tree"
  add_sbom linux "$top" "$tree/$top" share/doc/fileplacer/fileplacer.spdx
  tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner -C "$tree" "$top" |
    gzip -9 -n >"$out/$top.tar.gz"
  made+=("$top.tar.gz")
}

# repack_zip PACKAGE: -X leaves out the extra fields with the user, group and
# Unix times, so only the DOS time stays, in the pinned time zone. The names
# come sorted, each folder with its own entry.
repack_zip() {
  local package=$1 tree=$scratch/zip top
  top=$(basename "$package" .zip)
  rm -rf "$tree" "$out/$top.zip" && mkdir -p "$tree"
  unzip -q "$package" -d "$tree"
  # Signing changes the program, so it comes before the SBOM and the
  # checksums that cover it.
  if [ -n "${FP_SIGN_WINDOWS:-}" ]; then
    echo "=== windows: sign fileplacer.exe"
    "$FP_SIGN_WINDOWS" "$tree/$top/fileplacer.exe"
  fi
  add_sbom windows "$top" "$tree/$top" fileplacer.spdx
  find "$tree/$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$tree" && find "$top" -print | sort | zip -X -9 -q -@ "$out/$top.zip")
  made+=("$top.zip")
}

made=()
build_and_package linux
build_and_package windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_root/release-linux/CMakeCache.txt")

for package in "$build_root"/release-linux/packages/*.tar.gz; do
  repack_tar_gz "$package"
done
for package in "$build_root"/release-linux/packages/*.deb; do
  repack_deb "$package"
done
for package in "$build_root"/release-windows/packages/*.zip; do
  repack_zip "$package"
done

(cd "$out" && sha256sum -- "${made[@]}" >SHA256SUMS)
echo "=== packages in $out"
(cd "$out" && ls -l -- "${made[@]}" SHA256SUMS)
