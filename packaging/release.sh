#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Builds a release of the committed sources into dist/: the source archive, a static Linux
# executable in an archive for each static row of packaging/platforms.tsv, a Debian package for
# each, an RPM package for each that RHEL and SUSE have, a pacman package for each that an Arch
# Linux port has, a Windows zip, a Windows installer (.msi), a container image for every Linux
# architecture that has an OCI platform (an OCI image layout in a tar with one image index, the
# digest of that index, and each architecture's image alone in an archive for docker load) and
# SHA256SUMS. Each package and image carries the static executable of the archive of its
# architecture, byte for byte, and the installer the zip's executable, so that every channel
# installs the one executable the tests ran. packaging/publish-image.sh pushes the image to a
# registry and signs its tags.
# Where PREFIXDB_DOWNLOAD_URL (by default PREFIXDB_REPOSITORY_URL) is an https address, the one
# the release's files are published at, it writes winget manifests (dist/winget) and a Scoop
# manifest (dist/scoop) that name the installer and the zip there (packaging/windows_installer.py),
# and the AUR package prefixdb-version-bin (dist/aur), which installs the Linux archives from
# there (packaging/arch.py).
# It also makes an apt repository (dist/apt) and an rpm repository (dist/rpm) of the packages,
# with a .repo file for dnf and zypper that points at PREFIXDB_REPOSITORY_URL (by default
# file:///srv/prefixdb-version, a mirror of dist/ in that folder), and a pacman repository of
# each pacman package (dist/arch/ARCH).
# The whole release is reproducible: its times come from the last commit (SOURCE_DATE_EPOCH),
# its owners and order are fixed, and the executables hold no build paths.
#
# Every file that carries an executable also says what is inside it: the notices and licence texts
# of each library linked in (THIRD-PARTY-NOTICES), and a CycloneDX bill of materials, which also
# lies beside the files. Both come from the linker's map of each executable and from the toolchain
# that built it (packaging/contents.py). The s390x executable holds glibc; the release carries
# the complete source of exactly that glibc, in source/.
#
# Where PREFIXDB_SIGNING_KEY names a file holding an ASCII-armoured OpenPGP secret key (RSA, 3072
# bits or more), and PREFIXDB_SIGNING_PASSPHRASE_FILE, if set, a file holding its passphrase, it
# signs every .rpm and pacman package, the apt, rpm and pacman repositories and SHA256SUMS, at the
# time of the last commit, so that the signatures are reproducible too; the release then carries
# the public key. The key lives only in a GnuPG home of this run's own, removed when it ends.
# Without a key the release is unsigned.
#
# A signed release has a second key, for sigstore's signatures: PREFIXDB_SIGSTORE_KEY names it, as
# cosign generate-key-pair writes it, and PREFIXDB_SIGSTORE_PASSPHRASE_FILE a file holding its
# passphrase (cosign is PREFIXDB_COSIGN, or cosign on PATH). The release then carries its public
# half, prefixdb-version.pub, which SHA256SUMS names, and its provenance,
# prefixdb-version-VERSION.intoto.jsonl: an in-toto statement with SHA256SUMS and every file it
# names as subjects and a SLSA provenance of the build as predicate, the same for two releases of
# one commit (packaging/provenance.py), in an envelope signed with that key. ECDSA signatures are
# not reproducible, so the envelope's signature differs from one release to the next; its
# statement does not. packaging/publish-image.sh signs the image with the same key.
#
# Where PREFIXDB_WINDOWS_CERTIFICATES names a PEM file with a code-signing certificate and its
# chain, and PREFIXDB_WINDOWS_KEY its private key (a PKCS#11 URI of a key on a token, with
# PREFIXDB_WINDOWS_PKCS11_MODULE naming the token's module, or a PEM key file), the Windows
# executable is signed with Authenticode (osslsigncode), at the time of the last commit, so that the
# signature is reproducible too. PREFIXDB_WINDOWS_KEY_PIN_FILE, if set, names a file holding the
# token's PIN or the key's passphrase; PREFIXDB_TIMESTAMP_URL, if set, an RFC 3161 timestamp
# authority, whose countersignature keeps the signature valid after the certificate expires.
# PREFIXDB_PROJECT_URL is the address the signature names (by default PREFIXDB_REPOSITORY_URL,
# where that is a web address). Without a certificate and a key the executable is unsigned.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

require_packages cmake ninja-build g++ git gzip tar python3 dpkg-dev rpm file googletest \
    wixl msitools faketime \
    g++-mingw-w64-x86-64-posix g++-s390x-linux-gnu gnupg apt-utils createrepo-c \
    pacman-package-manager makepkg libarchive-tools zstd fakeroot
require_zig
windows_signed=
if [[ -n ${PREFIXDB_WINDOWS_CERTIFICATES:-} || -n ${PREFIXDB_WINDOWS_KEY:-} ]]; then
    [[ -n ${PREFIXDB_WINDOWS_CERTIFICATES:-} && -n ${PREFIXDB_WINDOWS_KEY:-} ]] || {
        echo "release: PREFIXDB_WINDOWS_CERTIFICATES and PREFIXDB_WINDOWS_KEY go together" >&2
        exit 1
    }
    require_packages osslsigncode
    [[ $PREFIXDB_WINDOWS_KEY != pkcs11:* ]] || require_packages libengine-pkcs11-openssl
    # Debian 12's own osslsigncode, 2.5, lacks options used here; its backports have 2.9.
    osslsigncode_version=$(osslsigncode --version | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
    dpkg --compare-versions "$osslsigncode_version" ge 2.9 || {
        echo "release: signing needs osslsigncode 2.9 or later (bookworm-backports on Debian 12)," \
            "not ${osslsigncode_version:-an unknown version}" >&2
        exit 1
    }
    windows_signed=yes
fi

if [[ -n ${PREFIXDB_SIGNING_KEY:-} || -n ${PREFIXDB_SIGSTORE_KEY:-} ]]; then
    [[ -n ${PREFIXDB_SIGNING_KEY:-} && -n ${PREFIXDB_SIGSTORE_KEY:-} ]] ||
        fail "PREFIXDB_SIGNING_KEY and PREFIXDB_SIGSTORE_KEY go together: a signed release has both keys"
    check_sigstore_key
fi

# PREFIXDB_RELEASE_VERSION gives the packages another version, for tests of upgrades.
version=${PREFIXDB_RELEASE_VERSION:-$version}
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
repository_url=${PREFIXDB_REPOSITORY_URL:-file:///srv/prefixdb-version}
repository_url=${repository_url%/}
zig=$(realpath "$zig")
# Where the s390x build's toolchain file keeps the C library it links and that library's source.
s390x_glibc=$PWD/build/s390x-glibc
project_url=${PREFIXDB_PROJECT_URL:-}
[[ -n $project_url || $repository_url != https://* ]] || project_url=$repository_url
# Where the release's files are downloaded from, for the winget and Scoop manifests: by default
# the repositories' address. An address that is not https gets no manifests.
download_url=${PREFIXDB_DOWNLOAD_URL:-$repository_url}
download_url=${download_url%/}
# A version that an MSI cannot hold, or an https address that is not well-formed, stops the
# release before it has touched anything.
python3 packaging/windows_installer.py check "$version" "$download_url" || exit 1
# Who makes the packages, and what the tool does in a line, for the packages and the image.
maintainer="prefixdb-version developers <prefixdb-version@example.org>"
summary=$(sed -n 's/^Summary: *//p' packaging/prefixdb-version.rpmbuild)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
rm -rf dist build/stage
mkdir -p dist build/stage

# The signing key goes into a GnuPG home of this run's own, whose gpg.conf makes every signature,
# rpmsign's included, at the commit's time and without asking for the passphrase.
trap remove_gnupg_home EXIT
if [[ -n ${PREFIXDB_SIGNING_KEY:-} ]]; then
    import_signing_key "$SOURCE_DATE_EPOCH"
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

# Signs the Windows executable or installer $1 into $2 with Authenticode: SHA-256, the signing time the last
# commit's. osslsigncode reads the PIN or passphrase from its file itself, so that it appears in
# no command line and no log; its messages are shown only where it fails.
sign_windows() {
    local unsigned=$1 signed=$2 options messages
    options=(-h sha256 -n "$name" -time "$SOURCE_DATE_EPOCH" -certs "$PREFIXDB_WINDOWS_CERTIFICATES")
    [[ -z $project_url ]] || options+=(-i "$project_url")
    if [[ $PREFIXDB_WINDOWS_KEY == pkcs11:* ]]; then
        [[ -n ${PREFIXDB_WINDOWS_PKCS11_MODULE:-} ]] ||
            fail "a key on a token (PREFIXDB_WINDOWS_KEY=pkcs11:...) needs PREFIXDB_WINDOWS_PKCS11_MODULE"
        options+=(-pkcs11engine "$(openssl version -e | sed 's/^ENGINESDIR: "\(.*\)"$/\1/')/pkcs11.so"
            -pkcs11module "$PREFIXDB_WINDOWS_PKCS11_MODULE")
    else
        [[ -r $PREFIXDB_WINDOWS_KEY ]] || fail "cannot read the key PREFIXDB_WINDOWS_KEY names"
    fi
    options+=(-key "$PREFIXDB_WINDOWS_KEY")
    [[ -z ${PREFIXDB_WINDOWS_KEY_PIN_FILE:-} ]] || options+=(-readpass "$PREFIXDB_WINDOWS_KEY_PIN_FILE")
    [[ -z ${PREFIXDB_TIMESTAMP_URL:-} ]] || options+=(-ts "$PREFIXDB_TIMESTAMP_URL")
    messages=$(mktemp)
    osslsigncode sign "${options[@]}" -in "$unsigned" -out "$signed" >"$messages" 2>&1 ||
        { cat "$messages" >&2; rm -f "$messages"; fail "osslsigncode could not sign $unsigned"; }
    # The certificates handed in are trusted here, so this checks the signature, not the chain.
    osslsigncode verify -CAfile "$PREFIXDB_WINDOWS_CERTIFICATES" -ignore-timestamp -ignore-cdp \
        -in "$signed" >"$messages" 2>&1 ||
        { cat "$messages" >&2; rm -f "$messages"; fail "the signed $signed does not verify"; }
    rm -f "$messages"
}

# Packs a staged folder with fixed times, owners, modes and order.
pack_tar() {
    local folder=$1 archive=$2
    tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode='u+rw,go+r,go-w' \
        --mtime="@$SOURCE_DATE_EPOCH" -C build/stage -cf - "$folder" | gzip -9n >"dist/$archive"
}

# Links an executable of the build folder $1 once more, as the build did, with the linker's map:
# $1/prefixdb-version.map. The link must give the very same executable. Zig's driver takes no map
# option, so its linker is run with the arguments that the driver shows it (ZIG_VERBOSE_LINK).
link_map() {
    local folder=$1 executable=$2 line arguments=()
    cp "$folder/$executable" "$folder/$executable.first"
    line=$(ninja -C "$folder" -t commands "$executable" | tail -1)
    if [[ $line == *"/zig c++ "* ]]; then
        rm "$folder/$executable"
        line=$(ZIG_VERBOSE_LINK=1 ninja -C "$folder" "$executable" 2>&1 | grep '^ld.lld ' | tail -1)
        read -ra arguments <<<"${line#ld.lld }"
        (cd "$folder" && "$zig" ld.lld "${arguments[@]}" -Map=prefixdb-version.map)
    else
        line=${line#: && }
        line=${line% && :}
        (cd "$folder" && eval "$line -Wl,-Map=prefixdb-version.map")
    fi
    cmp -s "$folder/$executable" "$folder/$executable.first" ||
        fail "the link with a map made another executable than the build in $folder"
    rm "$folder/$executable.first"
}

# What the executable $3 of the build folder $2 holds, for architecture $1 and system $4
# (linux or windows), into build/stage/components-$1-$4: see packaging/contents.py.
describe() {
    local arch=$1 folder=$2 executable=$3 system=$4 toolchain=() line
    line=$(ninja -C "$folder" -t commands "$(basename "$executable")" | tail -1)
    line=${line#: && }
    case $line in
    *"/zig c++ "*) toolchain=(--zig "$(dirname "$zig")") ;;
    *) toolchain=(--compiler "${line%% *}") ;;
    esac
    [[ $arch != s390x || $system != linux ]] || toolchain+=(--glibc "$s390x_glibc")
    python3 packaging/contents.py --map "$folder/prefixdb-version.map" \
        --executable "$executable" --name "$name" --version "$version" --architecture "$arch" \
        --system "$system" --time "$SOURCE_DATE_EPOCH" --out "build/stage/components-$arch-$system" \
        "${toolchain[@]}"
    cp "build/stage/components-$arch-$system/$name-$version-$arch-$system.cdx.json" dist/
}

# Stages the files that every binary archive carries beside its executable: the licence, the
# README, and the notices and bill of materials of architecture $2, system $3.
stage_docs() {
    local components=build/stage/components-$2-$3
    install -m 0644 LICENSE README.md "$components/THIRD-PARTY-NOTICES" \
        "$components/$name-$version-$2-$3.cdx.json" "build/stage/$1/"
}

# Stages under build/stage/package-ARCH the tree that both packages of an architecture install:
# the executable given, copied unchanged, and the manual page, copyright and changelog.
stage_package() {
    local root=build/stage/package-$1 tool=$2
    install -D -m 0755 "$tool" "$root/usr/bin/$name"
    install -d -m 0755 "$root/usr/share/man/man1" "$root/usr/share/doc/$name"
    gzip -9nc man/prefixdb-version.1 >"$root/usr/share/man/man1/$name.1.gz"
    python3 packaging/changelog.py debian | gzip -9n >"$root/usr/share/doc/$name/changelog.gz"
    install -m 0644 "build/stage/components-$1-linux/copyright" \
        "build/stage/components-$1-linux/THIRD-PARTY-NOTICES" \
        "build/stage/components-$1-linux/$name-$version-$1-linux.cdx.json" "$root/usr/share/doc/$name/"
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
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)"
        # The sources of Debian's that the static executable holds under the LGPL (Policy 7.8).
        [[ ! -s build/stage/components-$1-linux/built-using ]] ||
            echo "Built-Using: $(cat "build/stage/components-$1-linux/built-using")"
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
        --define "pkg_license $(cat "build/stage/components-$1-linux/rpm-license")" \
        --define "pkg_bundled $(paste -sd, "build/stage/components-$1-linux/rpm-provides")" \
        --define "pkg_bom $name-$version-$1-linux.cdx.json" \
        --define "pkg_changelog $PWD/build/stage/rpm-changelog" \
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

# The pacman package for architecture $1 (pacman's name $2), of the staged archive folder $3: its
# executable unchanged, the manual page, and the licence, notices and bill of materials where Arch
# keeps licences (packaging/arch.py files). It is packed as makepkg 7 packs: .PKGINFO with its
# xdata, .BUILDINFO and .MTREE (with pacman 6.0's MD5 besides) first, then the files in C order,
# every time the commit's, owned by root; and signed with a detached binary signature, as pacman
# reads it. It depends on nothing, as the executable needs no library. The .BUILDINFO says what
# built it, this script at the commit, and leaves out what only a build by makepkg has: a
# PKGBUILD, makepkg.conf's settings and the packages installed on the machine.
make_pacman() {
    local arch=$1 pacman_arch=$2 staged=$3 root=build/stage/pacman-$1 package mode source installed how
    local components=build/stage/components-$1-linux
    package=$name-$version-1-$pacman_arch.pkg.tar.zst
    rm -rf "$root"
    while read -r mode source installed how; do
        if [[ $how == gzip ]]; then
            install -d -m 0755 "$root/${installed%/*}"
            gzip -9nc "$staged/$source" >"$root/$installed"
            chmod "$mode" "$root/$installed"
        else
            install -D -m "$mode" "$staged/$source" "$root/$installed"
        fi
    done < <(python3 packaging/arch.py files "$version" "$arch")
    {
        echo "# Generated by the release of $name $version"
        echo "pkgname = $name"
        echo "pkgbase = $name"
        echo "xdata = pkgtype=pkg"
        echo "pkgver = $version-1"
        echo "pkgdesc = $summary"
        [[ -z $project_url ]] || echo "url = $project_url"
        echo "builddate = $SOURCE_DATE_EPOCH"
        echo "packager = $maintainer"
        echo "size = $(find "$root" -type f -exec cat {} + | wc -c)"
        echo "arch = $pacman_arch"
        echo "license = $(cat "$components/rpm-license")"
    } >"$root/.PKGINFO"
    {
        echo "format = 2"
        echo "pkgname = $name"
        echo "pkgbase = $name"
        echo "pkgver = $version-1"
        echo "pkgarch = $pacman_arch"
        echo "packager = $maintainer"
        echo "builddate = $SOURCE_DATE_EPOCH"
        echo "buildtool = $name-release"
        echo "buildtoolver = $(git rev-parse HEAD)"
    } >"$root/.BUILDINFO"
    chmod 0644 "$root/.PKGINFO" "$root/.BUILDINFO"
    (
        cd "$root"
        files() { (LC_COLLATE=C && shopt -s dotglob globstar && printf '%s\0' **/*); }
        find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
        # makepkg 7 leaves MD5 out, but pacman 6.0's -Qkk finds a file without one altered.
        files | LANG=C bsdtar -cnf - --format=mtree --uid 0 --gid 0 --uname root --gname root \
            --options='!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link' \
            --null --files-from - --exclude .MTREE | gzip -c -f -n >.MTREE
        touch -d "@$SOURCE_DATE_EPOCH" .MTREE
        files | LANG=C bsdtar --no-fflags --no-read-sparse --uid 0 --gid 0 --uname root \
            --gname root -cnf - --null --files-from - | zstd -q -19 -T1 -c
    ) >"dist/$package"
    [[ -z $fingerprint ]] || release_gpg --detach-sign --output "dist/$package.sig" "dist/$package"
}

# The pacman repository of architecture $1 (pacman's name): its package and signature, and the
# database that repo-add writes of it, packed again at the commit's time and signed, as
# prefixdb-version.db and prefixdb-version.files (repo-add's names for them are links, which a
# web server or a copy may not keep).
make_pacman_repository() {
    local pacman_arch=$1 repo=dist/arch/$1 work=build/stage/pacman-repository-$1 package kind
    package=$name-$version-1-$pacman_arch.pkg.tar.zst
    rm -rf "$work"
    mkdir -p "$repo" "$work"
    cp "dist/$package" "$repo/"
    [[ -z $fingerprint ]] || cp "dist/$package.sig" "$repo/"
    repo-add --quiet "$work/$name.db.tar.gz" "$repo/$package" >/dev/null
    for kind in db files; do
        python3 packaging/arch.py repack "$work/$name.$kind.tar.gz" "$SOURCE_DATE_EPOCH"
        cp "$work/$name.$kind.tar.gz" "$repo/$name.$kind"
        [[ -z $fingerprint ]] || release_gpg --detach-sign --output "$repo/$name.$kind.sig" "$repo/$name.$kind"
    done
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

# The Windows installer of the staged zip folder $1 into $2 (wixl takes relative paths alone): packaging/prefixdb-version.wxs,
# built by wixl, with the Environment table that wixl cannot write (the folder on the system PATH,
# added at install and removed at uninstall) and its two actions added by msibuild. Every time
# and code in it is fixed, so that it is reproducible: the clock is the commit's, the ProductCode
# and the package code come from the version.
make_msi() {
    local staged=build/stage/$1 msi=$2 work=build/stage/msi codes product package clock
    codes=$(python3 packaging/windows_installer.py codes "$version")
    read -r product package <<<"$codes"
    clock="@$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"
    rm -rf "$work" "$msi"
    mkdir -p "$work"
    # The cabinet keeps each file's time, so every file gets the commit's.
    touch -d "@$SOURCE_DATE_EPOCH" "$staged"/*
    faketime -f "$clock" wixl -a x64 -D Version="$version" -D ProductCode="$product" \
        -D Publisher="$(python3 packaging/windows_installer.py publisher)" \
        -D ProjectUrl="$project_url" -D SourceDir="$staged" \
        -D BillOfMaterials="$name-$version-x86_64-windows.cdx.json" \
        -o "$msi" packaging/prefixdb-version.wxs
    {
        printf '%s\t%s\t%s\t%s\n' Environment Name Value Component_
        printf '%s\t%s\t%s\t%s\n' s72 l255 L255 s72
        printf '%s\t%s\n' Environment Environment
        printf '%s\t%s\t%s\t%s\n' Path '=-*PATH' '[~];[INSTALLDIR]' Program
    } >"$work/Environment.idt"
    (cd "$work" && msiinfo export "$OLDPWD/$msi" InstallExecuteSequence >InstallExecuteSequence.idt)
    printf '%s\t\t%s\n' RemoveEnvironmentStrings 3300 WriteEnvironmentStrings 5200 \
        >>"$work/InstallExecuteSequence.idt"
    faketime -f "$clock" msibuild "$msi" -i "$work/Environment.idt"
    faketime -f "$clock" msibuild "$msi" -i "$work/InstallExecuteSequence.idt"
    faketime -f "$clock" msibuild "$msi" -s "$name" "$(python3 packaging/windows_installer.py \
        publisher)" 'x64;1033' "$package"
}

step "source archive"
git archive --format=tar --prefix="$name-$version/" HEAD | gzip -9n >"dist/$name-$version.tar.gz"

python3 packaging/changelog.py rpm >build/stage/rpm-changelog
deb_arches=()
pacman_rows=()
archs=$(platform_names static)
for arch in $archs; do
    deb_arch=$(platform static "$arch" debian)
    rpm_arch=$(platform static "$arch" rpm)
    deb_arches+=("$deb_arch")
    step "static $arch Linux executable"
    PREFIXDB_ARCH=$arch cmake --preset linux-static >/dev/null
    PREFIXDB_ARCH=$arch cmake --build --preset linux-static --target prefixdb-version
    link_map "build/linux-static-$arch" prefixdb-version
    describe "$arch" "build/linux-static-$arch" "build/linux-static-$arch/prefixdb-version" linux
    folder=$name-$version-$arch-linux
    mkdir -p "build/stage/$folder"
    install -m 0755 "build/linux-static-$arch/prefixdb-version" "build/stage/$folder/"
    install -m 0644 man/prefixdb-version.1 "build/stage/$folder/"
    stage_docs "$folder" "$arch" linux
    pack_tar "$folder" "$folder.tar.gz"
    step "packages for $arch"
    stage_package "$arch" "build/stage/$folder/prefixdb-version"
    make_deb "$arch" "$deb_arch"
    [[ $rpm_arch == - ]] || make_rpm "$arch" "$rpm_arch"
    pacman_arch=$(platform static "$arch" pacman)
    if [[ $pacman_arch != - ]]; then
        make_pacman "$arch" "$pacman_arch" "build/stage/$folder"
        pacman_rows+=("$pacman_arch:$arch")
    fi
done

# The complete source of the C library inside the s390x executable, of exactly its version.
mkdir -p dist/source
cp "$s390x_glibc"/source/* dist/source/

# The container image: an image index with an image of each archive's executable, byte for byte
# (packaging/oci_image.py), and the index's digest, which SHA256SUMS and its signature vouch for;
# and each architecture's image alone, for docker load. A row without an OCI platform has none.
step "container image"
image_rows=()
for arch in $(platform_names_with static oci); do
    components=build/stage/components-$arch-linux
    image_rows+=(--row "$(platform static "$arch" oci)" "build/stage/$name-$version-$arch-linux/$name"
        "$components/THIRD-PARTY-NOTICES" "$components/$name-$version-$arch-linux.cdx.json"
        "$components/rpm-license" "dist/$name-$version-$arch-image.tar")
done
python3 packaging/oci_image.py --out "dist/$name-$version-oci.tar" \
    --digest-file "dist/$name-$version-oci.digest" --version "$version" \
    --revision "$(git rev-parse HEAD)" --time "$SOURCE_DATE_EPOCH" \
    --description "$summary" \
    --source "$project_url" --licence-file LICENSE "${image_rows[@]}"

step "Windows executable"
cmake --preset windows >/dev/null
cmake --build --preset windows --target prefixdb-version
link_map build/windows prefixdb-version.exe
folder=$name-$version-x86_64-windows
mkdir -p "build/stage/$folder"
if [[ -n $windows_signed ]]; then
    sign_windows build/windows/prefixdb-version.exe "build/stage/$folder/prefixdb-version.exe"
    chmod 0755 "build/stage/$folder/prefixdb-version.exe"
else
    install -m 0755 build/windows/prefixdb-version.exe "build/stage/$folder/"
fi
# The bill of materials names the executable that ships, signed or not.
describe x86_64 build/windows "build/stage/$folder/prefixdb-version.exe" windows
stage_docs "$folder" x86_64 windows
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

step "Windows installer"
make_msi "$folder" "build/stage/$folder.msi"
if [[ -n $windows_signed ]]; then
    sign_windows "build/stage/$folder.msi" "dist/$folder.msi"
else
    cp "build/stage/$folder.msi" "dist/$folder.msi"
fi
touch -d "@$SOURCE_DATE_EPOCH" "dist/$folder.msi"
manifests=
if [[ $download_url == https://* ]]; then
    python3 packaging/windows_installer.py manifests "$version" "$download_url" \
        "dist/$folder.msi" "dist/$folder.zip" dist
    manifests="winget and Scoop manifests for $download_url"
fi

# The AUR package, where the release knows the https address it is downloaded from: its PKGBUILD
# names the Linux archives there, and its .SRCINFO is what makepkg prints of it.
aur=
if [[ $download_url == https://* ]]; then
    python3 packaging/arch.py pkgbuild "dist/aur/$name-bin" "$version" "$summary" \
        "${project_url:-$download_url}" "$download_url" dist build/stage "${pacman_rows[@]}"
    makepkg_work=$(mktemp -d /tmp/prefixdb-makepkg-XXXXXX)
    run_makepkg "dist/aur/$name-bin" "$makepkg_work" --printsrcinfo >"dist/aur/$name-bin/.SRCINFO" ||
        { rm -rf "$makepkg_work"; fail "makepkg --printsrcinfo failed on the AUR package"; }
    rm -rf "$makepkg_work"
    aur="the AUR package $name-bin for $download_url"
fi

step "repositories"
make_apt_repository "${deb_arches[@]}"
make_rpm_repository
for row in "${pacman_rows[@]}"; do
    make_pacman_repository "${row%%:*}"
done
if [[ -n $fingerprint ]]; then
    release_gpg --armor --output "dist/$name.asc" --export "$fingerprint"
    release_gpg --output "dist/$name.gpg" --export "$fingerprint"
    sigstore_cosign public-key --key "$PREFIXDB_SIGSTORE_KEY" --outfile "dist/$name.pub" 2>/dev/null ||
        fail "cosign cannot write the public half of the key PREFIXDB_SIGSTORE_KEY names"
fi

# Every file of the release, but for the checksums themselves and their signature.
(cd dist && find . -type f ! -name 'SHA256SUMS*' | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum -- >SHA256SUMS)
[[ -z $fingerprint ]] || detach_sign dist/SHA256SUMS dist/SHA256SUMS.asc

# The provenance, signed with the sigstore key over DSSE's encoding of the statement, and checked
# as users check it before it is kept.
if [[ -n $fingerprint ]]; then
    provenance=dist/$name-$version.intoto.jsonl
    toolchains=("zig=$("$zig" version)" "cmake=$(cmake --version | sed -n '1s/^cmake version //p')"
        "ninja=$(ninja --version)" "x86_64-w64-mingw32-g++-posix=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
        "s390x-linux-gnu-g++=$(s390x-linux-gnu-g++ -dumpfullversion)"
        "glibc=$(basename dist/source/glibc_*.dsc .dsc | sed 's/^glibc_//')")
    python3 packaging/provenance.py statement dist "$version" "$(git rev-parse HEAD)" \
        "$SOURCE_DATE_EPOCH" "dist/$name-$version.tar.gz" packaging/release.sh "${toolchains[@]}" \
        >build/stage/statement.json
    python3 packaging/provenance.py pae build/stage/statement.json >build/stage/statement.pae
    sigstore_cosign sign-blob --yes --tlog-upload=false --key "$PREFIXDB_SIGSTORE_KEY" \
        --output-signature build/stage/statement.sig build/stage/statement.pae \
        >/dev/null 2>build/stage/cosign.log ||
        { cat build/stage/cosign.log >&2; fail "cosign could not sign the provenance"; }
    python3 packaging/provenance.py envelope build/stage/statement.json build/stage/statement.sig \
        >"$provenance"
    "$cosign" verify-blob-attestation --key "dist/$name.pub" --insecure-ignore-tlog \
        --type slsaprovenance1 --signature "$provenance" dist/SHA256SUMS >/dev/null 2>&1 ||
        fail "the provenance does not verify with dist/$name.pub"
fi
step "dist/"
ls -l dist
if [[ -n $fingerprint ]]; then
    echo "release signed with the key of fingerprint $fingerprint;" \
        "its provenance, $provenance, with the sigstore key of $name.pub"
else
    echo "release unsigned: PREFIXDB_SIGNING_KEY names no key"
fi
if [[ -n $manifests ]]; then
    echo "$manifests"
else
    echo "no winget or Scoop manifests: PREFIXDB_DOWNLOAD_URL (or PREFIXDB_REPOSITORY_URL) names" \
        "no https address, but $download_url"
fi
if [[ -n $aur ]]; then
    echo "$aur"
else
    echo "no AUR package: PREFIXDB_DOWNLOAD_URL (or PREFIXDB_REPOSITORY_URL) names no https" \
        "address, but $download_url"
fi
if [[ -n $windows_signed ]]; then
    timestamp="not timestamped"
    [[ -z ${PREFIXDB_TIMESTAMP_URL:-} ]] || timestamp="timestamped by $PREFIXDB_TIMESTAMP_URL"
    echo "Windows executable and installer signed with Authenticode by" \
        "$(openssl x509 -in "$PREFIXDB_WINDOWS_CERTIFICATES" -noout -subject -nameopt oneline | sed "s/^subject=//")," \
        "$timestamp"
else
    echo "Windows executable and installer unsigned: PREFIXDB_WINDOWS_CERTIFICATES and PREFIXDB_WINDOWS_KEY" \
        "name no certificate and key"
fi
