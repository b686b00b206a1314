#!/usr/bin/env bash
# Builds the release packages twice, each time from clean in a build folder
# of its own, and checks them as an installer author would use them: what
# each package holds (the notices of the runtime linked in, and a bill of
# materials whose checksums match the package's files among them), the
# version everywhere it is shown, that the packaged programs carry out the
# demo job list (the Windows one under Wine, when Wine is there), that
# lintian accepts the .deb, and that the two builds, their SBOMs too, are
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
  printf '%s\n' SHA256SUMS "$(basename "$deb_file")" "$zip_top.zip" "$tar_top.tar.gz" \
    "$(basename "$deb_file" .deb).spdx" "$zip_top.spdx" "$tar_top.spdx" |
    sort >"$expected"
  (cd "$out" && ls -1) >"$actual"
  expect_list "the release holds the three packages, their SBOMs and their checksums" \
    "$expected" "$actual"
  if (cd "$out" && sha256sum --quiet -c SHA256SUMS); then
    pass "SHA256SUMS matches the packages"
  else
    fail "SHA256SUMS does not match the packages"
  fi
}

check_zip() {
  local expected=$work/zip.expected actual=$work/zip.actual tree=$work/zip
  printf '%s\n' "$zip_top/" "$zip_top/LICENSE.txt" "$zip_top/README.md" \
    "$zip_top/THIRD-PARTY-NOTICES.txt" "$zip_top/fileplacer.exe" \
    "$zip_top/fileplacer.spdx" >"$expected"
  unzip -Z1 "$zip_file" >"$actual"
  expect_list "the ZIP holds the program, the README, the licence, the notices and the SBOM, in name order" \
    "$expected" "$actual"

  unzip -q "$zip_file" -d "$tree"
  cmp -s "$tree/$zip_top/README.md" "$root/README.md" || fail "the ZIP's README differs"
  cmp -s "$tree/$zip_top/LICENSE.txt" "$root/LICENSE" || fail "the ZIP's licence differs"
  check_notices "the ZIP" "$tree/$zip_top/THIRD-PARTY-NOTICES.txt" windows
  check_sbom "the ZIP" windows "$zip_top" "$tree/$zip_top" fileplacer.spdx fileplacer.exe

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
    share/doc/fileplacer/THIRD-PARTY-NOTICES share/doc/fileplacer/changelog.gz \
    share/doc/fileplacer/copyright share/doc/fileplacer/fileplacer.spdx share/lintian/ share/lintian/overrides/ share/lintian/overrides/fileplacer \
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
  check_notices "the .tar.gz" "$tree/$tar_top/share/doc/fileplacer/THIRD-PARTY-NOTICES" linux
  check_sbom "the .tar.gz" linux "$tar_top" "$tree/$tar_top" \
    share/doc/fileplacer/fileplacer.spdx bin/fileplacer
}

check_deb() {
  local expected=$work/deb.expected actual=$work/deb.actual tree=$work/deb
  printf './%s\n' "" usr/ usr/bin/ usr/bin/fileplacer usr/share/ usr/share/doc/ \
    usr/share/doc/fileplacer/ usr/share/doc/fileplacer/README.md \
    usr/share/doc/fileplacer/THIRD-PARTY-NOTICES usr/share/doc/fileplacer/changelog.gz \
    usr/share/doc/fileplacer/copyright usr/share/doc/fileplacer/fileplacer.spdx \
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
  grep -qF "/usr/share/doc/fileplacer/THIRD-PARTY-NOTICES" "$docs/copyright" ||
    fail "the copyright file does not point to the notices of the runtime linked in"
  check_notices "the .deb" "$docs/THIRD-PARTY-NOTICES" linux
  check_sbom "the .deb" linux "$(basename "$deb_file" .deb)" "$tree" \
    usr/share/doc/fileplacer/fileplacer.spdx usr/bin/fileplacer
  # md5sums, which dpkg --verify uses, covers every file, the SBOM added
  # after CPack among them.
  dpkg-deb --ctrl-tarfile "$deb_file" | tar -xO ./md5sums >"$work/deb.md5sums"
  (cd "$tree" && find . -type f -printf '%P\n' | sort) >"$work/deb.files"
  cut -d' ' -f3- "$work/deb.md5sums" | sort >"$work/deb.md5names"
  expect_list "the .deb's md5sums names every file it installs" "$work/deb.files" "$work/deb.md5names"
  (cd "$tree" && md5sum --quiet -c "$work/deb.md5sums") || fail "the .deb's md5sums do not match its files"
  cmp -s "$tree/usr/bin/fileplacer" "$work/tar/$tar_top/bin/fileplacer" ||
    fail "the .deb and the .tar.gz hold different programs"
  pass "the .deb's control fields, licence, changelog and manual page name $version"
}

# --- Notices and the bill of materials

# check_notices WHAT FILE PLATFORM: the package's notices are the ones kept
# in packaging/notices/ and name every runtime component linked in, with
# the version installed now (a stale copy is caught here: refresh it).
check_notices() {
  local what=$1 file=$2 platform=$3 ok=1
  if ! cmp -s "$file" "$root/packaging/notices/$platform.txt"; then
    fail "$what's notices are not packaging/notices/$platform.txt"
    ok=0
  fi
  local name package version source licence
  while IFS=$'\t' read -r name package version source licence; do
    grep -qF -- "  - $name: $package $version (source package $source), licence $licence" "$file" ||
      { fail "$what's notices do not name $name from $package $version (run packaging/notices/refresh.sh)"; ok=0; }
  done < <("$root/packaging/runtime_components.sh" "$platform")
  [ "$ok" -eq 1 ] && pass "$what ships the notices of the $platform runtime linked in"
  return 0
}

# sbom_field SBOM TAG: the values of TAG, one a line.
sbom_field() { sed -n "s/^$2: //p" "$1"; }

# check_sbom WHAT PLATFORM PACKAGE TREE SBOM PROGRAM: TREE/SBOM is an SPDX
# 2.3 document for PACKAGE, dated with the release date, that lists every
# other file of TREE once with its right checksums and the runtime
# components with the versions installed, statically linked into PROGRAM;
# it names no folder of this build and is the copy beside the packages.
check_sbom() {
  local what=$1 platform=$2 package=$3 tree=$4 sbom=$4/$5 program=./$6 ok=1
  local problems=()
  [ -f "$sbom" ] || { fail "$what holds no SBOM at $5"; return 0; }
  cmp -s "$sbom" "$out/$package.spdx" || problems+=("it is not the copy $package.spdx beside the packages")
  [ "$(sbom_field "$sbom" SPDXVersion)" = SPDX-2.3 ] || problems+=("SPDXVersion is not SPDX-2.3")
  [ "$(sbom_field "$sbom" DataLicense)" = CC0-1.0 ] || problems+=("DataLicense is not CC0-1.0")
  [ "$(sbom_field "$sbom" DocumentName)" = "$package" ] || problems+=("DocumentName is not $package")
  [ "$(sbom_field "$sbom" Created)" = "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%dT%H:%M:%SZ')" ] ||
    problems+=("Created is not the release date")
  [[ "$(sbom_field "$sbom" DocumentNamespace)" =~ ^https://spdx.org/spdxdocs/$package-[0-9a-f]{64}$ ]] ||
    problems+=("the namespace is not made from the package and its checksums")
  local leak
  local leaks=("$work" "$build_b" "$root") host
  host=$(hostname)
  # A name so short that a checksum could hold it by chance is not looked for.
  [ "${#host}" -ge 6 ] && leaks+=("$host")
  for leak in "${leaks[@]}"; do
    grep -qF -- "$leak" "$sbom" && problems+=("it names '$leak'")
  done

  # The files: what the tree holds, each with its checksums, against what
  # the SBOM lists, in the order it lists them.
  local expected=$work/sbom.expected actual=$work/sbom.actual name
  (cd "$tree" && find . -type f ! -path "./$5" -print | sort |
    while IFS= read -r name; do
      printf '%s %s %s\n' "$name" "$(sha1sum <"$name" | cut -d' ' -f1)" "$(sha256sum <"$name" | cut -d' ' -f1)"
    done) >"$expected"
  awk '/^FileName: / {name = $2} /^FileChecksum: SHA1: / {sha1 = $3}
       /^FileChecksum: SHA256: / {print name, sha1, $3}' "$sbom" >"$actual"
  diff -u "$expected" "$actual" >&2 || problems+=("its files or their checksums are not the package's")
  local code
  code=$(cut -d' ' -f2 "$expected" | sort | tr -d '\n' | sha1sum | cut -d' ' -f1)
  [ "$(sbom_field "$sbom" PackageVerificationCode)" = "$code (excludes: ./$5)" ] ||
    problems+=("the package verification code is not the files'")

  # The runtime components, each linked into the program.
  local program_id version source licence id
  program_id=$(awk -v p="$program" '$1 == "FileName:" {f = ($2 == p)} f && $1 == "SPDXID:" {print $2; exit}' "$sbom")
  [ -n "$program_id" ] || problems+=("it does not list the program $program")
  while IFS=$'\t' read -r name package version source licence; do
    id=$(awk -v n="$name" '$1 == "PackageName:" {f = ($2 == n)} f && $1 == "SPDXID:" {print $2; exit}' "$sbom")
    if [ -z "$id" ]; then
      problems+=("it does not list $name")
      continue
    fi
    awk -v id="$id" '$1 == "SPDXID:" {f = ($2 == id)} f' "$sbom" >"$work/sbom.package"
    [ "$(sbom_field "$work/sbom.package" PackageVersion)" = "$version" ] ||
      problems+=("$name's version is not $version")
    [ "$(sbom_field "$work/sbom.package" PackageLicenseDeclared)" = "$licence" ] ||
      problems+=("$name's licence is not $licence")
    grep -qxF "Relationship: $program_id STATIC_LINK $id" "$sbom" ||
      problems+=("it does not say the program links $name")
  done < <("$root/packaging/runtime_components.sh" "$platform")

  local problem
  for problem in "${problems[@]}"; do
    fail "$what's SBOM: $problem"
    ok=0
  done
  [ "$ok" -eq 1 ] && pass "$what holds an SPDX 2.3 SBOM of its files and the $platform runtime"
  return 0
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
  # Said apart, since a changed SBOM is the likeliest reason for the above.
  same=1
  for name in "$work"/out-a/*.spdx; do
    name=$(basename "$name")
    diff -u "$work/out-a/$name" "$work/out-b/$name" >&2 || { fail "the SBOM $name differs between the builds"; same=0; }
  done
  [ "$same" -eq 1 ] && pass "the two builds' SBOMs are identical"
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
