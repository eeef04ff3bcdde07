# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Arch Linux and its ports, as pacman users get the release: each package's files, fields and
signature; with two pacman clients, this machine's pacman 6 and pacman 7 in a Debian 13 root with
DownloadUser = alpm as Arch sets it, each architecture's signed repository installed from into an
empty root and its executable run on its oldest processor; the upgrade, pacman -Qkk and the
removal; what pacman refuses, each for its reason, installing nothing; and the AUR package, built
by each client's makepkg from the release's archives.

pacman runs with SigLevel = Required DatabaseRequired and a keyring of the tests' own, which
trusts the release key by the commands of docs/install.md and looks no key up anywhere."""
import gzip
import io
import json
import re
import shutil
import subprocess
import tarfile

import pytest

import components
import documents
from facts import NAME, ROOT, SAMPLE, SAMPLE_LINE, VERSION, emulator, licences, platforms

ROWS = [row for row in platforms() if row["pacman"] != "-"]
X86_64 = next(row for row in ROWS if row["pacman"] == "x86_64")
LICENCES = f"usr/share/licenses/{NAME}"


def row_id(row):
    return row["pacman"]


def package_of(version, row):
    return f"{NAME}-{version}-1-{row['pacman']}.pkg.tar.zst"


def files_of(row, version=VERSION):
    """What the package of a row holds: each file's path, mode, the file of the row's Linux
    archive that it is, and whether it is that file compressed (manual pages are, as makepkg
    compresses them)."""
    bom = f"{NAME}-{version}-{row['name']}-linux.cdx.json"
    return {f"usr/bin/{NAME}": (0o755, NAME, False),
            f"usr/share/man/man1/{NAME}.1.gz": (0o644, f"{NAME}.1", True),
            f"{LICENCES}/LICENSE": (0o644, "LICENSE", False),
            f"{LICENCES}/THIRD-PARTY-NOTICES": (0o644, "THIRD-PARTY-NOTICES", False),
            f"{LICENCES}/{bom}": (0o644, bom, False)}


def folders_of(files):
    """Every folder above the files given."""
    return {"/".join(path.split("/")[:depth]) for path in files
            for depth in range(1, path.count("/") + 1)}


def members(package):
    """The entries of a package, by name, with their data (None for a folder)."""
    data = components.run(["zstd", "-dc", str(package)], text=False)
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return {m.name.rstrip("/"): (m, archive.extractfile(m).read() if m.isfile() else None)
                for m in archive.getmembers()}


def archive_files(release, row, version=VERSION):
    folder = f"{NAME}-{version}-{row['name']}-linux"
    with tarfile.open(release.path / f"{folder}.tar.gz") as archive:
        return {m.name.split("/", 1)[1]: archive.extractfile(m).read()
                for m in archive.getmembers() if m.isfile()}


def fields(text):
    return [line for line in text.splitlines() if line and not line.startswith("#")]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_package_holds_the_archives_files_owned_by_root(release, row):
    held = members(release.path / package_of(VERSION, row))
    files = files_of(row)
    folders = folders_of(files)
    assert sorted(held) == sorted({*files, *folders, ".BUILDINFO", ".MTREE", ".PKGINFO"})
    assert {(m.uname, m.gname) for m, _ in held.values()} == {("root", "root")}
    archive = archive_files(release, row)
    for path, (mode, source, compressed) in files.items():
        member, data = held[path]
        assert member.mode == mode, path
        assert (gzip.decompress(data) if compressed else data) == archive[source], path
    assert all(held[folder][0].mode == 0o755 for folder in folders)


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_package_says_what_it_is_and_needs_nothing(release, row):
    held = members(release.path / package_of(VERSION, row))
    info = fields(held[".PKGINFO"][1].decode())
    for field in (f"pkgname = {NAME}", f"pkgbase = {NAME}", "xdata = pkgtype=pkg",
                  f"pkgver = {VERSION}-1", f"arch = {row['pacman']}"):
        assert field in info
    assert not [line for line in info if line.startswith("depend = ")]
    built = fields(held[".BUILDINFO"][1].decode())
    builddate = next(line for line in info if line.startswith("builddate = "))
    for field in ("format = 2", f"pkgname = {NAME}", f"pkgver = {VERSION}-1",
                  f"pkgarch = {row['pacman']}", builddate):
        assert field in built
    # The licence is the expression of everything inside: the project's and each library's.
    licence = next(line for line in info if line.startswith("license = ")).split(" = ", 1)[1]
    bom = archive_files(release, row)[f"{NAME}-{VERSION}-{row['name']}-linux.cdx.json"]
    inside = {"MIT"} | {part for c in json.loads(bom)["components"]
                        for part in licences(c["licenses"][0]["expression"])}
    assert inside == set(licences(licence))


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_package_and_repository_is_signed_by_the_release_key(release, row):
    package = package_of(VERSION, row)
    repository = f"arch/{row['pacman']}"
    for signed in (package, f"{repository}/{package}", f"{repository}/{NAME}.db",
                   f"{repository}/{NAME}.files"):
        done = subprocess.run(["gpgv", "--status-fd", "1", "--keyring",
                               str(release.path / f"{NAME}.gpg"),
                               str(release.path / f"{signed}.sig"), str(release.path / signed)],
                              capture_output=True, text=True)
        signers = [line.split()[-1] for line in done.stdout.splitlines()
                   if line.startswith("[GNUPG:] VALIDSIG ")]
        assert signers == [release.fingerprint], signed
    assert ((release.path / package).read_bytes()
            == (release.path / repository / package).read_bytes())


# The pacman clients.

class Client:
    """A pacman client: its own folder, top, which it sees as seen, and the way it runs."""

    def __init__(self, label, top, seen, root=None, download_user=None):
        self.label, self.top, self.seen = label, top, seen
        self.root, self.download_user = root, download_user
        self.keyrings = []

    def run(self, command, check=False):
        words = [str(word) for word in command]
        if self.root:
            words = ["env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                     "LANG=C.UTF-8", "chroot", str(self.root), *words]
        done = components.run_through_files(words, timeout=300)
        if check:
            assert done.returncode == 0, f"{' '.join(words)}: {done.stdout}{done.stderr}"
        return done

    def version(self):
        said = self.run(["pacman", "--version"], check=True).stdout
        return re.search(r"Pacman v([0-9.]+)", said).group(1)

    def lay(self, release, name):
        """A copy of a release's pacman repositories and key where the client reads them."""
        (self.top / name).mkdir()
        for part in ("arch", f"{NAME}.asc", f"{NAME}.gpg"):
            source = release.path / part
            if source.is_dir():
                shutil.copytree(source, self.top / name / part)
            else:
                shutil.copy(source, self.top / name / part)

    def keyring(self, name, release=None, fingerprint=None):
        """A new keyring that looks no key up; with a release folder laid out, holding its key,
        trusted by the commands of docs/install.md with the fingerprint given."""
        ring = f"keyring-{name}"
        shutil.rmtree(self.top / ring, ignore_errors=True)
        self.keyrings.append(self.top / ring)
        self.run(["pacman-key", "--gpgdir", f"{self.seen}/{ring}", "--init"], check=True)
        configuration = self.top / ring / "gpg.conf"
        kept = [line for line in configuration.read_text().splitlines()
                if not line.startswith(("keyserver", "auto-key-locate"))]
        configuration.write_text("\n".join([*kept, f"keyserver hkp://127.0.0.1:{components.free_port()}",
                                            "auto-key-locate local", ""]))
        if release:
            (self.top / "pacman-key.sh").write_text(
                "sudo() { \"$@\"; }\n"
                f"pacman-key() {{ command pacman-key --gpgdir '{self.seen}/{ring}' \"$@\"; }}\n"
                f"cd '{self.seen}/{release}'\n"
                + documents.block("pacman-key", assign={"FINGERPRINT": fingerprint}))
            self.run(["bash", "-e", f"{self.seen}/pacman-key.sh"], check=True)
        return f"{self.seen}/{ring}"

    def pacman(self, root, keyring, repository, pacman_arch, *arguments):
        """pacman on the client's root folder root, with the repository of the folder
        repository/arch/ARCH, both as the client sees them."""
        for folder in ("var/lib/pacman", "var/cache/pacman/pkg"):
            (self.top / root / folder).mkdir(parents=True, exist_ok=True)
        (self.top / f"{root}.conf").write_text("\n".join([
            "[options]", f"Architecture = {pacman_arch}", "SigLevel = Required DatabaseRequired",
            *([f"DownloadUser = {self.download_user}"] if self.download_user else []),
            f"[{NAME}]", f"Server = file://{repository}/arch/$arch", ""]))
        seen = f"{self.seen}/{root}"
        return self.run(["timeout", "120", "pacman", "--root", seen, "--dbpath",
                         f"{seen}/var/lib/pacman", "--cachedir", f"{seen}/var/cache/pacman/pkg",
                         "--gpgdir", keyring, "--config", f"{seen}.conf", "--logfile",
                         f"{seen}.log", "--noconfirm", "--noprogressbar", *arguments])

    def installed(self, root):
        """The files of a root of the client's, outside pacman's own folders."""
        top = self.top / root
        return sorted(str(path.relative_to(top)) for path in top.rglob("*")
                      if not path.is_dir() and not str(path.relative_to(top)).startswith(
                          ("var/lib/pacman/", "var/cache/pacman/")))


@pytest.fixture(scope="module")
def debian13():
    """A Debian 13 root with pacman 7 and makepkg 7, and Arch's user alpm."""
    with components.folder("arch-debian13") as folder:
        try:
            with components.debian_root("trixie", folder / "root", [
                    "pacman-package-manager", "makepkg", "libarchive-tools", "zstd", "fakeroot",
                    "gnupg", "curl"]) as root:
                components.in_root(root, ["useradd", "--system", "--no-create-home", "--shell",
                                          "/usr/sbin/nologin", "alpm"])
                yield root
        except components.Unavailable as reason:
            yield reason


@pytest.fixture(scope="module", params=["host", "debian13"])
def client(request, release, upgrade_release):
    """This machine's pacman, then pacman 7 in a Debian 13 root, each with the release and its
    upgrade laid out where it reads them, and the release's key trusted."""
    if request.param == "host":
        with components.folder("arch-host") as top:
            top.chmod(0o755)
            client = Client("this machine's pacman", top, str(top))
            yield from ready(client, release, upgrade_release)
        return
    root = request.getfixturevalue("debian13")
    if isinstance(root, components.Unavailable):
        pytest.skip(f"pacman 7 not tried: {root}; this machine's pacman ran")
    top = root / "srv" / "check"
    top.mkdir(mode=0o755)
    try:
        yield from ready(Client("Debian 13's pacman, DownloadUser = alpm", top, "/srv/check",
                                root, "alpm"), release, upgrade_release)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def ready(client, release, upgrade_release):
    client.lay(release, "release")
    client.lay(upgrade_release, "newer")
    try:
        client.release_ring = client.keyring("release", "release", release.fingerprint)
        yield client
    finally:
        for ring in client.keyrings:
            components.end_agent(ring)


def test_the_clients_are_pacman_6_and_pacman_7(client):
    assert client.version().split(".")[0] == ("6" if client.root is None else "7")


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_pacman_installs_each_architecture_from_its_signed_repository(client, release, row):
    root = f"root-{row['pacman']}"
    done = client.pacman(root, client.release_ring, f"{client.seen}/release", row["pacman"],
                         "-Sy", NAME)
    assert done.returncode == 0, done.stdout + done.stderr
    installed = client.top / root / "usr" / "bin" / NAME
    assert installed.read_bytes() == archive_files(release, row)[NAME]
    printed = components.run([*emulator(row), str(installed), str(SAMPLE)])
    assert printed == SAMPLE_LINE + "\n"


def test_pacman_upgrades_checks_and_removes_the_package(client, upgrade_release):
    root = "root-upgrade"
    repository = f"{client.seen}/release"
    for step in (repository, f"{client.seen}/newer"):
        done = client.pacman(root, client.release_ring, step, "x86_64", "-Syu", NAME)
        assert done.returncode == 0, done.stdout + done.stderr
    seen = f"{client.seen}/{root}"
    held = client.run(["pacman", "--root", seen, "--dbpath", f"{seen}/var/lib/pacman", "-Q", NAME])
    assert held.stdout == f"{NAME} {upgrade_release.version}-1\n"
    assert ((client.top / root / "usr" / "bin" / NAME).read_bytes()
            == archive_files(upgrade_release, X86_64, upgrade_release.version)[NAME])
    checked = client.run(["pacman", "--root", seen, "--dbpath", f"{seen}/var/lib/pacman",
                          "-Qkk", NAME])
    assert checked.returncode == 0, checked.stdout + checked.stderr
    total = len(files_of(X86_64)) + len(folders_of(files_of(X86_64)))
    assert re.search(rf"^{NAME}: {total} total files, 0 altered files$",
                     checked.stdout, re.M), checked.stdout
    removed = client.pacman(root, client.release_ring, repository, "x86_64", "-R", NAME)
    assert removed.returncode == 0, removed.stdout + removed.stderr
    assert client.installed(root) == []


def change_byte(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] = (data[offset] + 1) % 256
    path.write_bytes(bytes(data))


def changed_package(folder, forger):
    change_byte(folder / package_of(VERSION, X86_64), 4096)


def changed_database(folder, forger):
    change_byte(folder / f"{NAME}.db", 100)


def resigned_by_another_key(folder, forger):
    for signed in (package_of(VERSION, X86_64), f"{NAME}.db", f"{NAME}.files"):
        forger.gpg("--detach-sign", "--output", str(folder / f"{signed}.sig"),
                   str(folder / signed))


def unchanged(folder, forger):
    pass


# What pacman must refuse: the keyring, the change to a copy of the x86_64 repository, pacman's
# reason and what it stopped; {release} is the release key's fingerprint, {forger} the other
# key's, {uid} the release key's user id.
@pytest.mark.parametrize("keyring, forge, reason, stopped", [
    pytest.param("empty", unchanged, 'key "{release}" is unknown',
                 "invalid or corrupted database (PGP signature)",
                 id="a keyring without the release key"),
    pytest.param("release", changed_package, 'signature from "{uid}" is invalid',
                 "invalid or corrupted package (PGP signature)",
                 id="a package with one byte changed"),
    pytest.param("release", changed_database, 'signature from "{uid}" is invalid',
                 "invalid or corrupted database (PGP signature)",
                 id="a database with one byte changed"),
    pytest.param("release", resigned_by_another_key, 'key "{forger}" is unknown',
                 "invalid or corrupted database (PGP signature)",
                 id="the repository signed anew by another key"),
])
def test_pacman_refuses_a_forged_repository_for_its_reason_and_installs_nothing(
        client, release, forger, keyring, forge, reason, stopped):
    copy = client.top / "copy"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.rmtree(client.top / "refused", ignore_errors=True)
    shutil.copytree(release.path / "arch" / "x86_64", copy / "arch" / "x86_64")
    forge(copy / "arch" / "x86_64", forger)
    ring = client.release_ring if keyring == "release" else client.keyring("empty")
    done = client.pacman("refused", ring, f"{client.seen}/copy", "x86_64", "-Sy", NAME)
    said = done.stdout + done.stderr
    assert done.returncode != 0
    listed = components.key_listing(release.path / f"{NAME}.asc")
    uid = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("uid:"))
    words = reason.format(release=release.fingerprint, forger=forger.fingerprint, uid=uid)
    assert f"error: {NAME}: {words}" in said
    assert f"({stopped})" in said
    assert client.installed("refused") == []


@pytest.mark.parametrize("client", ["debian13"], indirect=True)
def test_pacman_7_refuses_a_repository_that_its_download_user_may_not_read(client):
    shutil.rmtree(client.top / "refused", ignore_errors=True)
    (client.top / "release").chmod(0o700)
    try:
        done = client.pacman("refused", client.release_ring, f"{client.seen}/release", "x86_64",
                             "-Sy", NAME)
    finally:
        (client.top / "release").chmod(0o755)
    assert done.returncode != 0
    assert (f"error: failed retrieving file '{NAME}.db' from disk : Couldn't open file "
            f"{client.seen}/release/arch/x86_64/{NAME}.db") in done.stdout + done.stderr
    assert client.installed("refused") == []


# The AUR package.

AUR = f"aur/{NAME}-bin"


def test_the_srcinfo_names_the_sha256_of_each_archive(release):
    srcinfo = (release.path / AUR / ".SRCINFO").read_text().splitlines()
    for row in ROWS:
        archive = release.path / f"{NAME}-{VERSION}-{row['name']}-linux.tar.gz"
        digest = components.run(["sha256sum", str(archive)]).split()[0]
        assert f"\tsha256sums_{row['pacman']} = {digest}" in srcinfo


def makepkg(client, folder, work, *arguments):
    """makepkg on a copy of the PKGBUILD of folder, in the new folder work (as the client sees
    it), as user 65534 in a folder of that user's alone (lib.sh's run_makepkg)."""
    root = ["--root", str(client.root)] if client.root else []
    script = (f"source '{ROOT}/scripts/lib.sh' && run_makepkg \"$@\"")
    return subprocess.run(["bash", "-c", script, "bash", *root, str(folder), work, *arguments],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)


def aur_for(client, release):
    """The AUR package as the client builds it: its PKGBUILD, with the archives taken from a
    folder in place of the download address."""
    pkgbuild = (release.path / AUR / "PKGBUILD").read_text()
    address = re.search(rf"^source_x86_64=\('(.*)/{NAME}-{VERSION}-x86_64-linux\.tar\.gz'\)$",
                        pkgbuild, re.M).group(1)
    assert address.startswith("https://")
    served = client.top / "served"
    if not served.exists():
        served.mkdir(mode=0o755)
        for archive in release.path.glob("*-linux.tar.gz"):
            shutil.copy(archive, served)
            (served / archive.name).chmod(0o644)
    folder = client.top / "aur"
    folder.mkdir(mode=0o755, exist_ok=True)
    (folder / "PKGBUILD").write_text(pkgbuild.replace(f"{address}/",
                                                      f"file://{client.seen}/served/"))
    return folder


def test_makepkg_builds_the_aur_package_of_the_archives_executable(client, release):
    work = f"{client.seen}/made"
    shutil.rmtree(client.top / "made", ignore_errors=True)
    (client.top / "made").mkdir(mode=0o700)
    done = makepkg(client, aur_for(client, release), work, "--nodeps")
    assert done.returncode == 0, done.stdout + done.stderr
    built = members(client.top / "made" / f"{NAME}-bin-{VERSION}-1-x86_64.pkg.tar.zst")
    repository = members(release.path / package_of(VERSION, X86_64))
    files = sorted(name for name in built if name.startswith("usr"))
    assert files == sorted(name for name in repository if name.startswith("usr"))
    for name in files:
        assert built[name][1] == repository[name][1], name
    assert built[f"usr/bin/{NAME}"][1] == archive_files(release, X86_64)[NAME]
    if client.root:
        # What makepkg 7 writes of its own, the release's packages carry too.
        assert "xdata = pkgtype=pkg" in built[".PKGINFO"][1].decode().splitlines()
        assert "format = 2" in built[".BUILDINFO"][1].decode().splitlines()


def test_the_srcinfo_is_what_makepkg_prints_of_the_pkgbuild(client, release):
    work = f"{client.seen}/srcinfo"
    shutil.rmtree(client.top / "srcinfo", ignore_errors=True)
    (client.top / "srcinfo").mkdir(mode=0o700)
    done = makepkg(client, release.path / AUR, work, "--printsrcinfo")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (release.path / AUR / ".SRCINFO").read_text()
