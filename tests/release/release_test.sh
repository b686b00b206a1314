#!/usr/bin/env bash
# Builds the release packages twice, each time from clean in a build folder
# of its own, and checks them as an installer author would use them: what
# each package holds, the version everywhere it is shown, that the packaged
# programs carry out the demo job list (the Windows one under Wine, when
# Wine is there), that lintian accepts the .deb, and that the two builds are
# byte for byte the same.
#
# Needs what scripts/release.sh needs, plus lintian (and wine to run the
# Windows program). Takes a few minutes: both targets are built twice.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C TZ=UTC

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
pass() {
  echo "ok: $*"
}

# The release date both builds use, fixed here so the checks can expect it.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
release_time=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
release_day=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d')

# The second build runs in another folder and, where there is one, on
# another file system (a tmpfs): file order and folder sizes differ there, so
# anything in a package that depends on them shows up as a difference.
build_b=$work/build-b
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  build_b=$(mktemp -d /dev/shm/fileplacer-release.XXXXXX)
fi
trap 'rm -rf "$work" "$build_b"' EXIT
echo "=== release build a"
FP_RELEASE_BUILD_ROOT="$work/build-a" "$root/scripts/release.sh" "$work/out-a"
echo "=== release build b"
FP_RELEASE_BUILD_ROOT="$build_b" "$root/scripts/release.sh" "$work/out-b"
out=$work/out-a

# The version as the project() call declares it, read back from the build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build-a/release-linux/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version in the build: '$version'"
arch=$(uname -m)
zip_top=fileplacer-$version-windows-x64
tar_top=fileplacer-$version-linux-$arch
zip_file=$out/$zip_top.zip
tar_file=$out/$tar_top.tar.gz
deb_file=$out/fileplacer_${version}_$(dpkg --print-architecture).deb

# expect_list WHAT EXPECTED_FILE ACTUAL_FILE
expect_list() {
  if diff -u "$2" "$3"; then pass "$1"; else fail "$1"; fi
}

# --- The packages and what they hold

check_package_set() {
  local expected=$work/set.expected actual=$work/set.actual
  printf '%s\n' SHA256SUMS "$(basename "$deb_file")" "$zip_top.zip" "$tar_top.tar.gz" |
    sort >"$expected"
  (cd "$out" && ls -1) >"$actual"
  expect_list "the release holds the three packages and their checksums" "$expected" "$actual"
  if (cd "$out" && sha256sum --quiet -c SHA256SUMS); then
    pass "SHA256SUMS matches the packages"
  else
    fail "SHA256SUMS does not match the packages"
  fi
}

check_zip() {
  local expected=$work/zip.expected actual=$work/zip.actual tree=$work/zip
  printf '%s\n' "$zip_top/" "$zip_top/LICENSE.txt" "$zip_top/README.md" \
    "$zip_top/fileplacer.exe" >"$expected"
  unzip -Z1 "$zip_file" >"$actual"
  expect_list "the ZIP holds the program, the README and the licence, in name order" \
    "$expected" "$actual"

  unzip -q "$zip_file" -d "$tree"
  cmp -s "$tree/$zip_top/README.md" "$root/README.md" || fail "the ZIP's README differs"
  cmp -s "$tree/$zip_top/LICENSE.txt" "$root/LICENSE" || fail "the ZIP's licence differs"

  # Entries carry the release date (ZIP keeps even seconds; zip rounds up)
  # and no extra fields: no builder's user or group, no second set of times.
  local times want details
  times=$(zipinfo -T "$zip_file" | awk '$1 ~ /^[-d]/ {print $7}' | sort -u)
  want=$(date -u -d "@$(((SOURCE_DATE_EPOCH + 1) / 2 * 2))" '+%Y%m%d.%H%M%S')
  [ "$times" = "$want" ] || fail "ZIP entry times are '$times', not the release date $want"
  details=$(zipinfo -v "$zip_file")
  if grep -q 'subfield with ID' <<<"$details"; then
    fail "ZIP entries carry extra fields"
  fi
}

# check_tar_listing WHAT LISTING: every entry owned by 0/0 and dated with the
# release date (from `tar -tv --numeric-owner --full-time`).
check_tar_listing() {
  local bad
  bad=$(awk -v t="$release_time" '$2 != "0/0" || ($4 " " $5) != t' "$2")
  if [ -z "$bad" ]; then
    pass "$1 entries are owned by root and carry the release date"
  else
    fail "$1 entries with another owner or date:"$'\n'"$bad"
  fi
}

check_tar_gz() {
  local expected=$work/tar.expected actual=$work/tar.actual tree=$work/tar
  printf '%s\n' "" bin/ bin/fileplacer share/ share/doc/ share/doc/fileplacer/ \
    share/doc/fileplacer/LICENSE share/doc/fileplacer/README.md \
    share/doc/fileplacer/changelog.gz share/doc/fileplacer/copyright \
    share/lintian/ share/lintian/overrides/ share/lintian/overrides/fileplacer \
    share/man/ share/man/man1/ share/man/man1/fileplacer.1.gz |
    sed "s|^|$tar_top/|" >"$expected"
  tar -tzf "$tar_file" >"$actual"
  expect_list "the .tar.gz holds the program, its manual page and documents, in name order" \
    "$expected" "$actual"
  tar -tvzf "$tar_file" --numeric-owner --full-time >"$work/tar.verbose"
  check_tar_listing "the .tar.gz's" "$work/tar.verbose"
  # The gzip header's flags (byte 3) and time (bytes 4 to 7): no file name,
  # no time.
  [ "$(od -An -tu1 -j3 -N5 "$tar_file" | tr -s ' ')" = " 0 0 0 0 0" ] ||
    fail "the .tar.gz's gzip header carries a name or a time"

  mkdir -p "$tree"
  tar -xzf "$tar_file" -C "$tree"
  cmp -s "$tree/$tar_top/share/doc/fileplacer/LICENSE" "$root/LICENSE" ||
    fail "the .tar.gz's licence differs"
}

check_deb() {
  local expected=$work/deb.expected actual=$work/deb.actual tree=$work/deb
  printf './%s\n' "" usr/ usr/bin/ usr/bin/fileplacer usr/share/ usr/share/doc/ \
    usr/share/doc/fileplacer/ usr/share/doc/fileplacer/README.md \
    usr/share/doc/fileplacer/changelog.gz usr/share/doc/fileplacer/copyright \
    usr/share/lintian/ usr/share/lintian/overrides/ usr/share/lintian/overrides/fileplacer \
    usr/share/man/ usr/share/man/man1/ usr/share/man/man1/fileplacer.1.gz >"$expected"
  dpkg-deb --fsys-tarfile "$deb_file" | tar -t >"$actual"
  expect_list "the .deb installs the program, its manual page and documents under /usr" \
    "$expected" "$actual"
  dpkg-deb --fsys-tarfile "$deb_file" | tar -tv --numeric-owner --full-time >"$work/deb.verbose"
  check_tar_listing "the .deb's" "$work/deb.verbose"

  local field value
  for field in Package:fileplacer "Version:$version" "Architecture:$(dpkg --print-architecture)"; do
    value=$(dpkg-deb --field "$deb_file" "${field%%:*}")
    [ "$value" = "${field#*:}" ] || fail "the .deb's ${field%%:*} is '$value', not '${field#*:}'"
  done
  # Output is read whole before grep looks at it: grep -q in a pipe may end
  # early and break the pipe under pipefail.
  local info
  info=$(dpkg-deb --info "$deb_file")
  grep -qx " Version: $version" <<<"$info" || fail "dpkg-deb --info does not show version $version"
  # The program is linked statically (it needs no library at run time), so
  # the package depends on none; a dynamic build must name the C library.
  dpkg-deb --fsys-tarfile "$deb_file" | tar -xO ./usr/bin/fileplacer >"$work/deb-program"
  if file -b "$work/deb-program" | grep -q 'statically linked'; then
    [ -z "$(dpkg-deb --field "$deb_file" Depends)" ] ||
      fail "the .deb's static program should depend on nothing"
  else
    grep -q 'libc6' <<<"$(dpkg-deb --field "$deb_file" Depends)" ||
      fail "the .deb does not depend on the C library it links"
  fi

  dpkg-deb -x "$deb_file" "$tree"
  local docs=$tree/usr/share/doc/fileplacer
  # The Debian copyright file carries the licence word for word.
  local line
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    grep -qxF " $line" "$docs/copyright" || fail "the copyright file lacks the licence line '$line'"
  done <"$root/LICENSE"
  [[ "$(zcat "$docs/changelog.gz")" == "fileplacer ($version) "* ]] ||
    fail "the Debian changelog's entry is not for $version"
  grep -qxF ".TH FILEPLACER 1 \"$release_day\" \"fileplacer $version\" \"User Commands\"" \
    <<<"$(zcat "$tree/usr/share/man/man1/fileplacer.1.gz")" ||
    fail "the manual page does not name version $version and the release date"
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$tree/usr/share/man/man1/fileplacer.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about the manual page:"$'\n'"$warnings"
  cmp -s "$docs/README.md" "$root/README.md" || fail "the .deb's README differs"
  cmp -s "$tree/usr/bin/fileplacer" "$work/tar/$tar_top/bin/fileplacer" ||
    fail "the .deb and the .tar.gz hold different programs"
  pass "the .deb's control fields, licence, changelog and manual page name $version"
}

check_lintian() {
  if lintian --fail-on error,warning --tag-display-limit 0 "$deb_file" >"$work/lintian.txt" 2>&1; then
    pass "lintian finds no errors or warnings"
  else
    fail "lintian:"
  fi
  grep -v 'running with root privileges' "$work/lintian.txt" >&2 || true
}

# --- The programs

check_stripped() {
  local elf=$work/deb/usr/bin/fileplacer exe=$work/zip/$zip_top/fileplacer.exe
  local ok=1 sections headers
  sections=$(readelf -SW "$elf")
  if grep -qE ' \.(symtab|debug_)' <<<"$sections"; then
    fail "the Linux program keeps a symbol table or debug information"
    ok=0
  fi
  headers=$(x86_64-w64-mingw32-objdump -f -p -h "$exe")
  if grep -qE 'HAS_SYMS|HAS_DEBUG| \.debug_' <<<"$headers"; then
    fail "the Windows program keeps a symbol table or debug information"
    ok=0
  fi
  # A PE time stamp would change with every link.
  if ! grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers"; then
    fail "the Windows program carries a time stamp: $(grep '^Time/Date' <<<"$headers")"
    ok=0
  fi
  [ "$ok" -eq 1 ] &&
    pass "both programs are stripped ($(stat -c %s "$elf") and $(stat -c %s "$exe") bytes), the Windows one has no time stamp"
  return 0
}

# The version resource: the strings Windows shows in the file's properties,
# and the numeric version that installers compare.
check_version_resource() {
  local exe=$work/zip/$zip_top/fileplacer.exe strings=$work/exe.strings
  strings -el "$exe" >"$strings"
  local pair key want got
  for pair in "CompanyName=fileplacer developers" \
    "FileDescription=Puts files in place for installers" \
    "FileVersion=$version" "InternalName=fileplacer" \
    "LegalCopyright=Copyright (c) 2026 fileplacer developers" \
    "OriginalFilename=fileplacer.exe" "ProductName=fileplacer" \
    "ProductVersion=$version"; do
    key=${pair%%=*}
    want=${pair#*=}
    got=$(grep -A1 -xF "$key" "$strings" | sed -n 2p)
    [ "$got" = "$want" ] || fail "version resource $key is '$got', not '$want'"
  done
  # VS_FIXEDFILEINFO follows its signature 0xFEEF04BD: the structure
  # version, then the file version as minor, major, build, patch (16 bits each).
  local offset numbers
  offset=$(grep -m1 -obUaP '\xbd\x04\xef\xfe' "$exe" | cut -d: -f1)
  numbers=$(od -An -tu2 -j "$((offset + 8))" -N8 "$exe" | awk '{print $2 "." $1 "." $4 "." $3}')
  [ "$numbers" = "$version.0" ] || fail "the fixed file version is $numbers, not $version.0"
  pass "the version resource names $version, the company, copyright and file name"
}

# run_demo WHAT COMMAND...: runs the program on a fresh copy of the demo job
# list, the way the README's example does, and checks what it leaves behind.
run_demo() {
  local what=$1 demo
  shift
  demo=$(mktemp -d "$work/demo.XXXXXX")
  cp -r "$root/examples/demo/." "$demo"
  local code=0
  (cd "$demo" && XDG_DATA_HOME="$demo/data" "$@") || code=$?
  local ok=1
  [ "$code" -eq 0 ] || { fail "$what exited with $code"; ok=0; }
  [ "$(od -An -c "$demo/result.txt" 2>/dev/null | tr -s ' ')" = " O K \r \n" ] ||
    { fail "$what did not write OK and CR LF into result.txt"; ok=0; }
  local name
  for name in readme.txt settings.cfg; do
    cmp -s "$demo/files/$name" "$demo/installed/$name" ||
      { fail "$what did not copy files/$name to installed/$name"; ok=0; }
  done
  [ "$ok" -eq 1 ] && pass "$what carries out the demo job list"
  return 0
}

check_runs() {
  run_demo "the packaged Linux program" "$work/deb/usr/bin/fileplacer" jobs.txt
  if command -v wine >/dev/null; then
    # Quiet Wine, and keep it from offering Mono or Gecko for a new prefix.
    run_demo "the packaged Windows program under Wine" \
      env WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      wine "$work/zip/$zip_top/fileplacer.exe" jobs.txt
  else
    echo "skipped: no wine, the Windows program is not run"
  fi
}

# --- Reproducibility

check_reproducible() {
  local same=1 name
  if ! diff <(cd "$work/out-a" && ls -1) <(cd "$work/out-b" && ls -1); then
    fail "the two builds made different sets of files"
    same=0
  fi
  for name in "$work"/out-a/*; do
    name=$(basename "$name")
    cmp "$work/out-a/$name" "$work/out-b/$name" || { fail "$name differs between the builds"; same=0; }
  done
  [ "$same" -eq 1 ] && pass "two clean builds in different folders give byte-identical packages"
  return 0
}

check_package_set
check_zip
check_tar_gz
check_deb
check_lintian
check_stripped
check_version_resource
check_runs
check_reproducible

if [ "$status" -eq 0 ]; then
  echo "release checks passed"
else
  echo "release checks FAILED" >&2
fi
exit "$status"
