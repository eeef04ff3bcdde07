#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a release of the committed sources into dist/: the source archive, a static Linux
# executable in an archive for each architecture of packaging/architectures.sh, a Debian package
# for each, an RPM package for each that RHEL and SUSE have, a Windows zip, and SHA256SUMS. Each
# package carries the static executable of the archive of its architecture, byte for byte, so
# that every channel installs the one executable the tests ran.
# The archives and packages are reproducible: their times come from the last commit
# (SOURCE_DATE_EPOCH), their owners and order are fixed, and the executables hold no build paths.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/require.sh
source packaging/architectures.sh

require_packages cmake ninja-build g++ git gzip tar python3 dpkg-dev rpm file googletest \
    g++-mingw-w64-x86-64-posix g++-s390x-linux-gnu
require_zig

name=prefixdb-version
version=$(sed -n 's/^    VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
rm -rf dist build/stage
mkdir -p dist build/stage

step() { printf '\n== %s\n' "$*"; }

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
}

step "source archive"
git archive --format=tar --prefix="$name-$version/" HEAD | gzip -9n >"dist/$name-$version.tar.gz"

mapfile -t rows < <(architectures)
for row in "${rows[@]}"; do
    read -r arch deb_arch rpm_arch _ <<<"$row"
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

(cd dist && sha256sum -- * >SHA256SUMS)
step "dist/"
ls -l dist
