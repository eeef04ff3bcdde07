#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Builds a release of the committed sources into dist/: the source archive, a static Linux
# executable in an archive for each architecture of packaging/architectures.sh, a Debian package
# for each, an RPM package for each that RHEL and SUSE have, a Windows zip, and SHA256SUMS. Each
# package carries the static executable of the archive of its architecture, byte for byte, so
# that every channel installs the one executable the tests ran.
# It also makes an apt repository (dist/apt) and an rpm repository (dist/rpm) of the packages,
# with a .repo file for dnf and zypper that points at PREFIXDB_REPOSITORY_URL (by default
# file:///srv/prefixdb-version, a mirror of dist/ in that folder).
# The whole release is reproducible: its times come from the last commit (SOURCE_DATE_EPOCH),
# its owners and order are fixed, and the executables hold no build paths.
#
# Where PREFIXDB_SIGNING_KEY names a file holding an ASCII-armoured OpenPGP secret key (RSA, 3072
# bits or more), and PREFIXDB_SIGNING_PASSPHRASE_FILE, if set, a file holding its passphrase, it
# signs every .rpm, both repositories and SHA256SUMS, at the time of the last commit, so that the
# signatures are reproducible too; the release then carries the public key. The key lives only
# in a GnuPG home of this run's own, removed when it ends. Without a key the release is unsigned.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/require.sh
source packaging/architectures.sh

require_packages cmake ninja-build g++ git gzip tar python3 dpkg-dev rpm file googletest \
    g++-mingw-w64-x86-64-posix g++-s390x-linux-gnu gnupg apt-utils createrepo-c
require_zig

name=prefixdb-version
# PREFIXDB_RELEASE_VERSION gives the packages another version, for tests of upgrades.
version=${PREFIXDB_RELEASE_VERSION:-$(sed -n 's/^    VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)}
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
repository_url=${PREFIXDB_REPOSITORY_URL:-file:///srv/prefixdb-version}
repository_url=${repository_url%/}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
rm -rf dist build/stage
mkdir -p dist build/stage

step() { printf '\n== %s\n' "$*"; }
fail() { echo "release: $*" >&2; exit 1; }

# The signing key goes into a GnuPG home of this run's own, whose gpg.conf makes every signature,
# rpmsign's included, at the commit's time and without asking for the passphrase.
gnupg_home=
fingerprint=
remove_gnupg_home() {
    if [[ -n $gnupg_home ]]; then
        gpgconf --homedir "$gnupg_home" --kill all 2>/dev/null || true
        rm -rf "$gnupg_home"
    fi
}
trap remove_gnupg_home EXIT
if [[ -n ${PREFIXDB_SIGNING_KEY:-} ]]; then
    [[ -r $PREFIXDB_SIGNING_KEY ]] || fail "cannot read the key PREFIXDB_SIGNING_KEY names"
    gnupg_home=$(mktemp -d /tmp/prefixdb-gnupg-XXXXXX)
    {
        echo "batch"
        echo "no-tty"
        echo "pinentry-mode loopback"
        echo "faked-system-time $SOURCE_DATE_EPOCH!"
        echo "personal-digest-preferences SHA256"
        echo "digest-algo SHA256"
        if [[ -n ${PREFIXDB_SIGNING_PASSPHRASE_FILE:-} ]]; then
            echo "passphrase-file $(realpath "$PREFIXDB_SIGNING_PASSPHRASE_FILE")"
        fi
    } >"$gnupg_home/gpg.conf"
    echo "allow-loopback-pinentry" >"$gnupg_home/gpg-agent.conf"
    gpg --homedir "$gnupg_home" --import "$PREFIXDB_SIGNING_KEY" 2>"$gnupg_home/messages" ||
        { cat "$gnupg_home/messages" >&2; fail "gpg cannot import the key PREFIXDB_SIGNING_KEY names"; }
    # RHEL 8's rpm verifies no EdDSA, so the key must be RSA, and of 3072 bits at least.
    IFS=: read -r _ _ key_bits key_algorithm _ < <(gpg --homedir "$gnupg_home" --with-colons \
        --list-secret-keys 2>/dev/null | grep -m1 '^sec:')
    [[ $key_algorithm == 1 && $key_bits -ge 3072 ]] ||
        fail "the signing key is no RSA key of 3072 bits or more (algorithm $key_algorithm, $key_bits bits)"
    fingerprint=$(gpg --homedir "$gnupg_home" --with-colons --list-secret-keys 2>/dev/null |
        awk -F: '$1 == "fpr" { print $10; exit }')
fi

# Signs a file with the release key: an ASCII-armoured detached signature, or a clear-signed copy.
# gpg warns of the faked time at every call, so its messages are shown only where it fails.
release_gpg() {
    gpg --homedir "$gnupg_home" --local-user "$fingerprint" "$@" 2>"$gnupg_home/messages" ||
        { cat "$gnupg_home/messages" >&2; fail "gpg $* failed"; }
}
detach_sign() {
    release_gpg --armor --detach-sign --output "$2" "$1"
}
clear_sign() {
    release_gpg --clearsign --output "$2" "$1"
}

# Packs a staged folder with fixed times, owners, modes and order.
pack_tar() {
    local folder=$1 archive=$2
    tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode='u+rw,go+r,go-w' \
        --mtime="@$SOURCE_DATE_EPOCH" -C build/stage -cf - "$folder" | gzip -9n >"dist/$archive"
}

# Stages the files that every binary archive carries beside its executable.
stage_docs() {
    install -m 0644 LICENSE README.md "build/stage/$1/"
}

# Stages under build/stage/package-ARCH the tree that both packages of an architecture install:
# the executable given, copied unchanged, and the manual page, copyright and changelog.
stage_package() {
    local root=build/stage/package-$1 tool=$2
    install -D -m 0755 "$tool" "$root/usr/bin/$name"
    install -d -m 0755 "$root/usr/share/man/man1" "$root/usr/share/doc/$name"
    gzip -9nc man/prefixdb-version.1 >"$root/usr/share/man/man1/$name.1.gz"
    gzip -9nc packaging/changelog >"$root/usr/share/doc/$name/changelog.gz"
    install -m 0644 packaging/copyright "$root/usr/share/doc/$name/"
}

# The Debian package for architecture $1 (Debian's name $2): the staged tree, lintian's override
# for the static executable, and the control data. It depends on nothing, as the executable needs
# no library.
make_deb() {
    local arch=$2 root=build/stage/deb-$1
    cp -a "build/stage/package-$1" "$root"
    install -D -m 0644 packaging/lintian-overrides "$root/usr/share/lintian/overrides/$name"
    install -d -m 0755 "$root/DEBIAN"
    (cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
    {
        echo "Package: $name"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Maintainer: prefixdb-version developers <prefixdb-version@example.org>"
        echo "Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)"
        echo "Section: utils"
        echo "Priority: optional"
        echo "Description: print the version of dial prefix database files"
        sed 's/^$/./; s/^/ /' packaging/description
    } >"$root/DEBIAN/control"
    chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$root" "dist/${name}_${version}_$arch.deb" >/dev/null
}

# The RPM package for architecture $1 (RPM's name $2), from packaging/prefixdb-version.rpmbuild,
# which copies the staged tree as it is.
make_rpm() {
    local top=$PWD/build/stage/rpm
    rpmbuild -bb --quiet --target "$2-linux" \
        --define "_topdir $top" --define "pkg_version $version" \
        --define "stage $PWD/build/stage/package-$1" --define "packaging $PWD/packaging" \
        --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
        --define "clamp_mtime_to_source_date_epoch 1" \
        packaging/prefixdb-version.rpmbuild
    cp "$top/RPMS/$2/$name-$version-1.$2.rpm" dist/
    # rpmsign warns that it cannot set GPG_TTY when it runs without a terminal, as here.
    if [[ -n $fingerprint ]]; then
        rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_path $gnupg_home" \
            --define "_gpg_name $fingerprint" --define "_gpg_digest_algo sha256" \
            "dist/$name-$version-1.$2.rpm" >"$gnupg_home/messages" 2>&1 ||
            { cat "$gnupg_home/messages" >&2; fail "rpmsign failed"; }
    fi
}

# The apt repository: the .deb files in a pool, and one suite, stable, with the Packages index of
# each architecture, made by apt-ftparchive, and its Release file signed as InRelease and
# Release.gpg. It works from a web server and from a folder (a file: URI) alike.
make_apt_repository() {
    local repo=dist/apt suite=stable deb_arches=("$@") arch
    mkdir -p "$repo/pool/main" "$repo/dists/$suite"
    cp dist/*.deb "$repo/pool/main/"
    for arch in "${deb_arches[@]}"; do
        mkdir -p "$repo/dists/$suite/main/binary-$arch"
        (cd "$repo" && apt-ftparchive --arch "$arch" packages pool/main) \
            >"$repo/dists/$suite/main/binary-$arch/Packages"
        gzip -9nc "$repo/dists/$suite/main/binary-$arch/Packages" \
            >"$repo/dists/$suite/main/binary-$arch/Packages.gz"
    done
    (cd "$repo/dists/$suite" && apt-ftparchive \
        -o APT::FTPArchive::Release::Origin="$name" -o APT::FTPArchive::Release::Label="$name" \
        -o APT::FTPArchive::Release::Suite="$suite" -o APT::FTPArchive::Release::Codename="$suite" \
        -o APT::FTPArchive::Release::Architectures="${deb_arches[*]}" \
        -o APT::FTPArchive::Release::Components=main \
        -o APT::FTPArchive::Release::Description="$name packages" \
        -o APT::FTPArchive::Release::Date="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S UTC')" \
        release .) >"build/stage/Release"
    mv build/stage/Release "$repo/dists/$suite/Release"
    if [[ -n $fingerprint ]]; then
        clear_sign "$repo/dists/$suite/Release" "$repo/dists/$suite/InRelease"
        detach_sign "$repo/dists/$suite/Release" "$repo/dists/$suite/Release.gpg"
    fi
}

# The rpm repository: the .rpm files with the metadata of createrepo_c, its timestamps the
# commit's, and repomd.xml signed; and the .repo file that dnf and zypper read.
make_rpm_repository() {
    local repo=dist/rpm
    mkdir -p "$repo"
    cp dist/*.rpm "$repo/"
    touch -d "@$SOURCE_DATE_EPOCH" "$repo"/*.rpm
    createrepo_c --quiet --no-database --workers 1 --general-compress-type gz \
        --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision "$repo" >/dev/null
    if [[ -n $fingerprint ]]; then
        detach_sign "$repo/repodata/repomd.xml" "$repo/repodata/repomd.xml.asc"
    fi
    cat >"dist/$name.repo" <<REPO
[$name]
name=$name
baseurl=$repository_url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$repository_url/$name.asc
REPO
}

step "source archive"
git archive --format=tar --prefix="$name-$version/" HEAD | gzip -9n >"dist/$name-$version.tar.gz"

mapfile -t rows < <(architectures)
deb_arches=()
for row in "${rows[@]}"; do
    read -r arch deb_arch rpm_arch _ <<<"$row"
    deb_arches+=("$deb_arch")
    step "static $arch Linux executable"
    cmake --preset "linux-static-$arch" >/dev/null
    cmake --build --preset "linux-static-$arch" --target prefixdb-version
    folder=$name-$version-$arch-linux
    mkdir -p "build/stage/$folder"
    install -m 0755 "build/linux-static-$arch/prefixdb-version" "build/stage/$folder/"
    install -m 0644 man/prefixdb-version.1 "build/stage/$folder/"
    stage_docs "$folder"
    pack_tar "$folder" "$folder.tar.gz"
    step "packages for $arch"
    stage_package "$arch" "build/stage/$folder/prefixdb-version"
    make_deb "$arch" "$deb_arch"
    [[ $rpm_arch == - ]] || make_rpm "$arch" "$rpm_arch"
done

step "Windows executable"
cmake --preset windows >/dev/null
cmake --build --preset windows --target prefixdb-version
folder=$name-$version-x86_64-windows
mkdir -p "build/stage/$folder"
install -m 0755 build/windows/prefixdb-version.exe "build/stage/$folder/"
stage_docs "$folder"
python3 - "$folder" "dist/$folder.zip" <<'PY'
import os, sys, time, zipfile
folder, archive = sys.argv[1], sys.argv[2]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(archive, "w") as zip_file:
    for entry in sorted(os.listdir(os.path.join("build/stage", folder))):
        info = zipfile.ZipInfo(f"{folder}/{entry}", date_time=stamp)
        info.create_system = 3  # Unix, so that the modes below mean what they say
        info.external_attr = (0o100755 if entry.endswith(".exe") else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join("build/stage", folder, entry), "rb") as source:
            zip_file.writestr(info, source.read(), compresslevel=9)
PY

step "repositories"
make_apt_repository "${deb_arches[@]}"
make_rpm_repository
if [[ -n $fingerprint ]]; then
    release_gpg --armor --output "dist/$name.asc" --export "$fingerprint"
    release_gpg --output "dist/$name.gpg" --export "$fingerprint"
fi

# Every file of the release, but for the checksums themselves and their signature.
(cd dist && find . -type f ! -name 'SHA256SUMS*' | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum -- >SHA256SUMS)
[[ -z $fingerprint ]] || detach_sign dist/SHA256SUMS dist/SHA256SUMS.asc
step "dist/"
ls -l dist
if [[ -n $fingerprint ]]; then
    echo "release signed with the key of fingerprint $fingerprint"
else
    echo "release unsigned: PREFIXDB_SIGNING_KEY names no key"
fi
