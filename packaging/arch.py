#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the release makes for Arch Linux and its ports, but for the packages themselves.

    arch.py files VERSION ARCH
        Prints the files of the pacman package of the release's architecture ARCH, one a line:
        MODE SOURCE INSTALLED HOW, SOURCE in the folder of the Linux archive, INSTALLED the path
        in the package, HOW gzip or copy. Manual pages are installed compressed, as makepkg
        compresses them: INSTALLED is then the page's path plus .gz, and HOW gzip. The release
        packs these and the AUR package installs them: this is the one list of them, and the one
        place that decides what is compressed.

    arch.py repack DATABASE EPOCH
        Packs a pacman repository database that repo-add wrote (a tar.gz of one folder a
        package, with desc and files) again in place, reproducibly: entries sorted, owned by 0:0,
        dated EPOCH, and gzip given no name or time. repo-add dates its entries at the moment it
        runs.

    arch.py pkgbuild FOLDER VERSION SUMMARY URL DOWNLOAD_URL DIST STAGE ROW...
        Writes FOLDER/PKGBUILD of the AUR package prefixdb-version-bin, described by SUMMARY,
        which installs the Linux archive of the machine's architecture from DOWNLOAD_URL. Each
        ROW is PACMAN_ARCH:NAME, the pacman architecture and the release's name of it. DIST
        holds the archives, whose SHA-256 the PKGBUILD names; STAGE/components-NAME-linux/
        rpm-license the licence expression of each executable, whose parts the PKGBUILD's
        licence joins.
"""
import hashlib
import pathlib
import sys
import tarfile

from reproducible import expression, gzip_of, licences as licences_of, tar_of

NAME = "prefixdb-version"


def files(version, arch):
    """(mode, file of the archive folder, path in the package), the manual page uncompressed."""
    bom = f"{NAME}-{version}-{arch}-linux.cdx.json"
    licences = f"usr/share/licenses/{NAME}"
    return [(0o755, NAME, f"usr/bin/{NAME}"),
            (0o644, f"{NAME}.1", f"usr/share/man/man1/{NAME}.1"),
            (0o644, "LICENSE", f"{licences}/LICENSE"),
            (0o644, "THIRD-PARTY-NOTICES", f"{licences}/THIRD-PARTY-NOTICES"),
            (0o644, bom, f"{licences}/{bom}")]


def is_manual(path):
    return path.startswith("usr/share/man/")


def print_files(version, arch):
    for mode, source, installed in files(version, arch):
        if is_manual(installed):
            print(f"{mode:04o} {source} {installed}.gz gzip")
        else:
            print(f"{mode:04o} {source} {installed} copy")


def repack(database, epoch):
    path = pathlib.Path(database)
    with tarfile.open(path) as archive:
        members = sorted(((m.name, archive.extractfile(m).read() if m.isfile() else None)
                          for m in archive.getmembers()), key=lambda pair: pair[0])
    path.write_bytes(gzip_of(tar_of(
        [(name, data, 0o755 if data is None else 0o644) for name, data in members], epoch)))


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def pkgbuild(folder, version, summary, url, download_url, dist, rows, stage):
    rows = [row.split(":", 1) for row in rows]
    licences = ["MIT"]
    sources = []
    for pacman_arch, name in rows:
        archive = f"{NAME}-{version}-{name}-linux.tar.gz"
        digest = hashlib.sha256((pathlib.Path(dist) / archive).read_bytes()).hexdigest()
        sources.append(f"source_{pacman_arch}=({quote(f'{download_url}/{archive}')})\n"
                       f"sha256sums_{pacman_arch}=({quote(digest)})\n")
        licences += licences_of(
            (pathlib.Path(stage) / f"components-{name}-linux" / "rpm-license").read_text())
    names = "\n".join(f"    {pacman_arch}) _release_arch={name} ;;" for pacman_arch, name in rows)
    # The file names hold the shell's $pkgver and $_release_arch, in double quotes.
    installs = "\n".join(f'    install -D -m {mode:04o} "{source}" "$pkgdir/{installed}"'
                          for mode, source, installed in files("$pkgver", "$_release_arch"))
    text = f"""# Maintainer: prefixdb-version developers <prefixdb-version@example.org>
# Written by the release of {NAME} {version}. It installs the static executable of the
# release's Linux archive of the machine's architecture, as the project's pacman packages do.
pkgname={NAME}-bin
pkgver={version}
pkgrel=1
pkgdesc={quote(summary)}
arch=({' '.join(quote(pacman_arch) for pacman_arch, _ in rows)})
url={quote(url)}
license=({quote(expression(licences))})
provides=({quote(NAME)})
conflicts=({quote(NAME)})
# The executable is installed as the release built and tested it: not stripped, no debug package.
options=('!strip' '!debug')
{''.join(sources)}
package() {{
    local _release_arch
    case $CARCH in
{names}
    esac
    cd "{NAME}-$pkgver-$_release_arch-linux"
{installs}
}}
"""
    out = pathlib.Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "PKGBUILD").write_text(text, encoding="utf-8")


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "files" and len(arguments) == 2:
        print_files(*arguments)
    elif command == "repack" and len(arguments) == 2:
        repack(*arguments)
    elif command == "pkgbuild" and len(arguments) >= 8:
        folder, version, summary, url, download_url, dist, stage, *rows = arguments
        pkgbuild(folder, version, summary, url, download_url, dist, rows, stage)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
