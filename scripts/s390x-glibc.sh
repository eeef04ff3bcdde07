#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Fetches the C library that the static s390x executable links, together with its complete
# source, both of one version from Debian 12's main archive, into the folder given:
#
#   sysroot/   libc6-dev, libc6 and linux-libc-dev for s390x, unpacked: headers, libc.a, start files
#   source/    the glibc source package of exactly that version (.dsc, .orig.tar.xz, .debian.tar.xz)
#   packages   one line per package: name, version, source name and source version
#
# Debian's cross C library (libc6-dev-s390x-cross) was built from a glibc whose source the archive
# no longer serves in full, and the LGPL asks that the source of the very library linked go with
# the executable. A binary package and its source of the same version are both in the archive's
# current suite, so both are taken from there, through an apt of this script's own: the system's
# own package lists, architectures and packages are left alone. apt checks every file against
# the archive's signed indices.
set -euo pipefail
folder=$(realpath -m "$1")
suite=${PREFIXDB_S390X_GLIBC_SUITE:-bookworm}
mirror=${PREFIXDB_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -r $keyring ]] || { echo "s390x-glibc: $keyring is missing (debian-archive-keyring)" >&2; exit 1; }

rm -rf "$folder"
mkdir -p "$folder/apt/lists/partial" "$folder/apt/archives/partial" "$folder/apt/none" \
    "$folder/sysroot" "$folder/source" "$folder/debs"
touch "$folder/apt/status"
cat >"$folder/apt/sources.list" <<SOURCES
deb [arch=s390x signed-by=$keyring] $mirror $suite main
deb-src [signed-by=$keyring] $mirror $suite main
SOURCES
apt_options=(-o Dir::State="$folder/apt" -o Dir::State::Lists="$folder/apt/lists"
    -o Dir::State::status="$folder/apt/status" -o Dir::Cache="$folder/apt"
    -o Dir::Cache::Archives="$folder/apt/archives" -o Dir::Etc::SourceList="$folder/apt/sources.list"
    -o Dir::Etc::SourceParts="$folder/apt/none" -o Dir::Etc::Preferences="$folder/apt/none/none"
    -o Dir::Etc::PreferencesParts="$folder/apt/none" -o APT::Architecture=s390x
    -o APT::Architectures::=s390x -o Debug::NoLocking=1 -o APT::Sandbox::User=root -q)
apt-get "${apt_options[@]}" update >"$folder/apt/update.log" 2>&1 ||
    { cat "$folder/apt/update.log" >&2; echo "s390x-glibc: apt-get update failed" >&2; exit 1; }
(cd "$folder/debs" && apt-get "${apt_options[@]}" download libc6-dev:s390x libc6:s390x \
    linux-libc-dev:s390x >/dev/null)

: >"$folder/packages"
for deb in "$folder"/debs/*.deb; do
    dpkg-deb -x "$deb" "$folder/sysroot"
    package=$(dpkg-deb -f "$deb" Package)
    version=$(dpkg-deb -f "$deb" Version)
    # Source names its version only where it differs from the package's: "glibc (2.36-9)".
    source=$(dpkg-deb -f "$deb" Source)
    source_name=${source:-$package}
    source_version=$(sed -n 's/.*(\(.*\)).*/\1/p' <<<"$source")
    echo "$package $version ${source_name%% *} ${source_version:-$version}" >>"$folder/packages"
done
read -r _ _ glibc glibc_version < <(grep '^libc6-dev ' "$folder/packages")
(cd "$folder/source" && apt-get "${apt_options[@]}" source --download-only \
    "$glibc=$glibc_version" >/dev/null)
ls "$folder/source/${glibc}_$glibc_version.dsc" >/dev/null
rm -rf "$folder/debs" "$folder/apt"
echo "s390x-glibc: $glibc $glibc_version, binaries and source, in $folder"
