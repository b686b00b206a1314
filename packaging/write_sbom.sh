#!/usr/bin/env bash
# Writes the software bill of materials of one package, in SPDX 2.3
# tag-value form, into the package's unpacked tree: the program as the
# package that holds every file of it (each with its SHA-1 and SHA-256), and
# the runtime libraries linked into the program, with the versions of the
# Debian packages they come from (packaging/runtime_components.sh) and their
# licences.
#
# Reproducible like the packages: the creation date is SOURCE_DATE_EPOCH,
# the document namespace is made from the package's name, the version and
# the files' checksums, and nothing names the build machine, its paths or
# its user.
#
# Usage: write_sbom.sh PLATFORM PACKAGE VERSION TREE SBOM
#   PLATFORM  linux or windows: whose runtime the program carries
#   PACKAGE   the package's name without its extension
#   TREE      the unpacked package; names in the SBOM are relative to it
#   SBOM      where the SBOM goes, relative to TREE (it does not list itself)
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
platform=$1 package=$2 version=$3 tree=$4 sbom=$5
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH gives the SBOM its date}"

case $platform in
  linux) program_name=fileplacer ;;
  windows) program_name=fileplacer.exe ;;
  *) echo "$0: unknown platform '$platform'" >&2; exit 2 ;;
esac

# The files, in name order, each "sha1 sha256 ./name", the SBOM left out.
listing=$(cd "$tree" && find . -type f ! -path "./$sbom" -print | sort |
  while IFS= read -r name; do
    printf '%s %s %s\n' "$(sha1sum <"$name" | cut -d' ' -f1)" \
      "$(sha256sum <"$name" | cut -d' ' -f1)" "$name"
  done)
[ -n "$listing" ] || { echo "$0: no files in $tree" >&2; exit 1; }

# SPDX's package verification code: the SHA-1 of the files' SHA-1s, sorted,
# run together.
verification=$(cut -d' ' -f1 <<<"$listing" | sort | tr -d '\n' | sha1sum | cut -d' ' -f1)
namespace_hash=$(printf '%s\n%s\n%s\n' "$package" "$version" "$listing" | sha256sum | cut -d' ' -f1)
created=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%dT%H:%M:%SZ')

# spdx_id TEXT: TEXT as the letters, digits, "." and "-" an SPDX id may hold.
spdx_id() { tr -c 'A-Za-z0-9.\n-' '-' <<<"${1//+/plus}"; }

# purl_part TEXT: a Debian name or version in a package URL ("+" and ":"
# escaped).
purl_part() { sed 's/%/%25/g; s/+/%2B/g; s/:/%3A/g' <<<"$1"; }

components=$("$here/runtime_components.sh" "$platform")
# The program's own licence and each distinct one of what it links.
program_licence="MIT"
while IFS= read -r licence; do
  program_licence+=" AND ($licence)"
done < <(cut -f5 <<<"$components" | sort -u)

{
  cat <<HEADER
SPDXVersion: SPDX-2.3
DataLicense: CC0-1.0
SPDXID: SPDXRef-DOCUMENT
DocumentName: $package
DocumentNamespace: https://spdx.org/spdxdocs/$package-$namespace_hash
Creator: Organization: fileplacer developers
Creator: Tool: fileplacer-release
Created: $created

PackageName: fileplacer
SPDXID: SPDXRef-Package-fileplacer
PackageVersion: $version
PackageFileName: $package
PackageSupplier: Organization: fileplacer developers
PackageDownloadLocation: NOASSERTION
FilesAnalyzed: true
PackageVerificationCode: $verification (excludes: ./$sbom)
PackageLicenseConcluded: MIT
PackageLicenseDeclared: MIT
PackageLicenseInfoFromFiles: NOASSERTION
PackageCopyrightText: Copyright (c) 2026 fileplacer developers
PrimaryPackagePurpose: APPLICATION
HEADER

  while IFS=$'\t' read -r name debian_package debian_version source licence; do
    cat <<COMPONENT

PackageName: $name
SPDXID: SPDXRef-Package-$(spdx_id "$name")
PackageVersion: $debian_version
PackageSupplier: Organization: Debian
PackageDownloadLocation: NOASSERTION
FilesAnalyzed: false
PackageLicenseConcluded: $licence
PackageLicenseDeclared: $licence
PackageCopyrightText: NOASSERTION
PackageComment: <text>Linked statically into $program_name from the Debian package $debian_package $debian_version (source package $source).</text>
ExternalRef: PACKAGE-MANAGER purl pkg:deb/debian/$(purl_part "$debian_package")@$(purl_part "$debian_version")?arch=$(dpkg-query -W -f='${Architecture}' "$debian_package")
PrimaryPackagePurpose: LIBRARY
COMPONENT
  done <<<"$components"

  index=0
  while read -r sha1 sha256 name; do
    index=$((index + 1))
    licence=NOASSERTION
    [ "$(basename "$name")" = "$program_name" ] && licence=$program_licence
    cat <<FILE

FileName: $name
SPDXID: SPDXRef-File-$index
FileChecksum: SHA1: $sha1
FileChecksum: SHA256: $sha256
LicenseConcluded: $licence
FileCopyrightText: NOASSERTION
FILE
  done <<<"$listing"

  echo
  echo "Relationship: SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package-fileplacer"
  index=0
  while read -r _ _ name; do
    index=$((index + 1))
    echo "Relationship: SPDXRef-Package-fileplacer CONTAINS SPDXRef-File-$index"
    if [ "$(basename "$name")" = "$program_name" ]; then
      while IFS=$'\t' read -r component _; do
        echo "Relationship: SPDXRef-File-$index STATIC_LINK SPDXRef-Package-$(spdx_id "$component")"
      done <<<"$components"
    fi
  done <<<"$listing"
} >"$tree/$sbom"
