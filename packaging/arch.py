#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the release makes for Arch Linux and its ports, but for the packages themselves.

    arch.py repack DATABASE EPOCH
        Packs a pacman repository database that repo-add wrote (a tar.gz of one folder a
        package, with desc and files) again in place, reproducibly: entries sorted, owned by 0:0,
        dated EPOCH, and gzip given no name or time. repo-add dates its entries at the moment it
        runs.

    arch.py pkgbuild FOLDER VERSION SUMMARY URL DOWNLOAD_URL DIST STAGE ROW...
        Writes FOLDER/PKGBUILD of the AUR package prefixdb-version-bin, described by SUMMARY,
        which installs the Linux archive of the machine's architecture from DOWNLOAD_URL. Each ROW is PACMAN_ARCH:NAME, the
        pacman architecture and the release's name of it. DIST holds the archives, whose SHA-256
        the PKGBUILD names; STAGE/components-NAME-linux/rpm-license the licence expression of
        each executable, whose parts the PKGBUILD's licence joins.
"""
import gzip
import hashlib
import io
import pathlib
import sys
import tarfile

NAME = "prefixdb-version"


def repack(database, epoch):
    path = pathlib.Path(database)
    with tarfile.open(path) as archive:
        members = [(m, archive.extractfile(m).read() if m.isfile() else None)
                   for m in archive.getmembers()]
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for member, data in sorted(members, key=lambda pair: pair[0].name):
            entry = tarfile.TarInfo(member.name)
            entry.type = member.type
            entry.mode = 0o755 if member.isdir() else 0o644
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            entry.mtime = int(epoch)
            if data is not None:
                entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data) if data is not None else None)
    path.write_bytes(gzip.compress(buffer.getvalue(), compresslevel=9, mtime=0))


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
        expression = (pathlib.Path(stage) / f"components-{name}-linux" / "rpm-license").read_text()
        for part in expression.strip().split(" AND "):
            if part not in licences:
                licences.append(part)
    names = "\n".join(f"    {pacman_arch}) _release_arch={name} ;;" for pacman_arch, name in rows)
    text = f"""# Maintainer: prefixdb-version developers <prefixdb-version@example.org>
# Written by the release of {NAME} {version}. It installs the static executable of the
# release's Linux archive of the machine's architecture, as the project's pacman packages do.
pkgname={NAME}-bin
pkgver={version}
pkgrel=1
pkgdesc={quote(summary)}
arch=({' '.join(quote(pacman_arch) for pacman_arch, _ in rows)})
url={quote(url)}
license=({quote(' AND '.join(licences))})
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
    install -D -m 0755 {NAME} "$pkgdir/usr/bin/{NAME}"
    install -D -m 0644 {NAME}.1 "$pkgdir/usr/share/man/man1/{NAME}.1"
    install -D -m 0644 -t "$pkgdir/usr/share/licenses/{NAME}" LICENSE THIRD-PARTY-NOTICES \\
        "{NAME}-$pkgver-$_release_arch-linux.cdx.json"
}}
"""
    out = pathlib.Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "PKGBUILD").write_text(text, encoding="utf-8")


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "repack":
        repack(*arguments)
    elif command == "pkgbuild":
        folder, version, summary, url, download_url, dist, stage, *rows = arguments
        pkgbuild(folder, version, summary, url, download_url, dist, rows, stage)
    else:
        sys.exit(f"arch.py: no command {command}")


if __name__ == "__main__":
    main()
