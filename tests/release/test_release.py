# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The release as it is published: its files, the key and every signature made with it, the apt
and rpm repositories, and for each architecture an archive, a .deb and an .rpm that carry one
static executable, for the architecture's oldest processor, which passes the end-to-end table
there; what is inside each executable, said by its notices and bill of materials; the Windows
zip, the source archive, and the source of the C library inside the s390x executable."""
import base64
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
import time
import zipfile

import pytest

import components
import documents
from facts import (COSIGN, ELF, NAME, PROVENANCE, ROOT, SAMPLE, SAMPLE_LINE, VERSION, commit_time,
                   emulator, licences, platforms, readelf, with_another_version)

ROWS = platforms("static")
RPM_ROWS = [row for row in ROWS if row["rpm"] != "-"]
DOC = f"usr/share/doc/{NAME}"
# The signatures of the release key besides those of the packages, and what each signs (None:
# itself, clear-signed).
SIGNATURES = {
    "SHA256SUMS.asc": "SHA256SUMS",
    "apt/dists/stable/InRelease": None,
    "apt/dists/stable/Release.gpg": "apt/dists/stable/Release",
    "rpm/repodata/repomd.xml.asc": "rpm/repodata/repomd.xml",
}
# The only libraries that the Windows executable may load: those of every Windows.
WINDOWS_LIBRARIES = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "advapi32.dll"}


def row_id(row):
    return row["name"]


def folder_of(row):
    return f"{NAME}-{VERSION}-{row['name']}-linux"


def bom_of(row):
    return f"{NAME}-{VERSION}-{row['name']}-linux.cdx.json"


def deb_of(row):
    return f"{NAME}_{VERSION}_{row['debian']}.deb"


def rpm_of(row):
    return f"{NAME}-{VERSION}-1.{row['rpm']}.rpm"


def output(*command, **options):
    return components.run([str(word) for word in command], **options)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def valid_signatures(keyring, signature, signed=None):
    """The VALIDSIG lines that gpgv gives a signature against the keyring, as lists of words."""
    done = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", str(keyring), str(signature),
                           *([str(signed)] if signed else [])], capture_output=True, text=True)
    return done, [line.split() for line in done.stdout.splitlines()
                  if line.startswith("[GNUPG:] VALIDSIG ")]


def key_facts(key):
    """(bits, algorithm, fingerprint) of each key in a file of keys."""
    listed = components.key_listing(key)
    facts, pending = [], None
    for fields in (line.split(":") for line in listed.splitlines()):
        if fields[0] == "pub":
            pending = (int(fields[2]), fields[3])
        elif fields[0] == "fpr" and pending:
            facts.append((*pending, fields[9]))
            pending = None
    return facts


def libraries(bom):
    """The libraries that a bill of materials names, as 'NAME VERSION'."""
    return [f"{c['name']} {c['version']}" for c in json.loads(bom)["components"]]


def bom_licences(bom):
    return {part for c in json.loads(bom)["components"]
            for part in licences(c["licenses"][0]["expression"])}


def checked_boms(*paths):
    """What the CycloneDX reference library says of bills of materials: each must pass its
    validator; it prints the SHA-256 that each gives its executable."""
    said = output("node", ROOT / "tests" / "release" / "check-bom.mjs", *paths)
    return {line.split("  ", 1)[1]: line.split("  ", 1)[0] for line in said.splitlines()}


class Unpacked:
    """The release's archives and packages, each unpacked once, on first use."""

    def __init__(self, release, work):
        self.release, self.work, self.done = release, work, {}

    def archive(self, row):
        """The files of a row's Linux archive, by their names inside its folder."""
        if ("archive", row["name"]) not in self.done:
            with tarfile.open(self.release.path / f"{folder_of(row)}.tar.gz") as archive:
                self.done["archive", row["name"]] = {
                    m.name.split("/", 1)[1]: archive.extractfile(m).read()
                    for m in archive.getmembers() if m.isfile()}
        return self.done["archive", row["name"]]

    def executable(self, row):
        """The row's archive executable, as a file of its own."""
        path = self.work / f"{row['name']}-{NAME}"
        if not path.exists():
            path.write_bytes(self.archive(row)[NAME])
            path.chmod(0o755)
        return path

    def deb(self, row):
        """The folder that a row's .deb unpacks into."""
        path = self.work / f"deb-{row['name']}"
        if not path.exists():
            output("dpkg-deb", "-x", self.release.path / deb_of(row), path)
        return path

    def rpm(self, row):
        """The folder that a row's .rpm unpacks into."""
        path = self.work / f"rpm-{row['name']}"
        if not path.exists():
            path.mkdir()
            archive = subprocess.run(["rpm2cpio", str(self.release.path / rpm_of(row))],
                                     capture_output=True, check=True).stdout
            subprocess.run(["cpio", "-idm", "--quiet"], input=archive, cwd=path, check=True)
        return path


@pytest.fixture(scope="module")
def unpacked(release, work):
    return Unpacked(release, work)


@pytest.fixture(scope="module")
def rpm_roots(work):
    """Two empty rpm databases: one without a key, and one that holds the key under test."""
    roots = {"without the key": work / "rpm-root-empty", "with the key": work / "rpm-root-key"}
    for root in roots.values():
        root.mkdir()
        output("rpm", "--root", root, "--initdb")
    return roots


@pytest.fixture(scope="module")
def cli_tests():
    """The end-to-end table, as the host's test build has it."""
    tests = ROOT / "build" / "test" / "tests" / "cli_tests"
    if not tests.exists():
        output("cmake", "--workflow", "--preset", "test", cwd=ROOT)
    return tests


def download_address():
    """The https address that the release says it is downloaded from, or None."""
    address = os.environ.get("PREFIXDB_DOWNLOAD_URL",
                             os.environ.get("PREFIXDB_REPOSITORY_URL", ""))
    return address.rstrip("/") if address.startswith("https://") else None


# The release's files, the key and the signatures.

def test_the_key_is_rsa_of_3072_bits_or_more_and_the_same_in_both_forms(release):
    armoured = key_facts(release.path / f"{NAME}.asc")
    binary = key_facts(release.path / f"{NAME}.gpg")
    assert armoured == binary
    assert len(armoured) == 1
    bits, algorithm, fingerprint = armoured[0]
    assert (algorithm, fingerprint) == ("1", release.fingerprint)
    assert bits >= 3072


@pytest.mark.parametrize("signature", SIGNATURES)
def test_each_signature_is_the_release_keys_made_at_the_commit_with_sha256(release, signature):
    signed = SIGNATURES[signature]
    done, valid = valid_signatures(release.path / f"{NAME}.gpg", release.path / signature,
                                   signed and release.path / signed)
    assert len(valid) == 1, done.stderr
    words = valid[0]
    # The signer, the time the signature was made, and its hash algorithm: 8, SHA-256.
    assert (words[2], int(words[4]), words[9]) == (release.fingerprint, commit_time(), "8")


def test_sha256sums_names_every_file_and_each_matches(release):
    named = {}
    for line in (release.path / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        named[name] = digest
    held = {str(path.relative_to(release.path)) for path in release.path.rglob("*")
            if path.is_file() and not path.name.startswith("SHA256SUMS")
            and path.relative_to(release.path).parts[0] != "sigstore"
            and path.name != PROVENANCE}
    assert set(named) == held
    for name, digest in named.items():
        assert sha256((release.path / name).read_bytes()) == digest, name


def statement_of(envelope):
    return json.loads(base64.b64decode(json.loads(envelope)["payload"]))


def verify_blob_attestation(key, envelope, path):
    return subprocess.run([COSIGN, "verify-blob-attestation", "--key", key,
                           "--insecure-ignore-tlog", "--type", "slsaprovenance1", "--signature",
                           envelope, path], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def test_the_provenance_names_every_file_and_how_the_release_was_built(release):
    statement = statement_of((release.path / PROVENANCE).read_text())
    assert statement["_type"] == "https://in-toto.io/Statement/v1"
    assert statement["predicateType"] == "https://slsa.dev/provenance/v1"
    listed = {"SHA256SUMS": sha256((release.path / "SHA256SUMS").read_bytes())}
    for line in (release.path / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    assert {subject["name"]: subject["digest"]["sha256"]
            for subject in statement["subject"]} == listed
    assert f"{NAME}.pub" in listed
    build = statement["predicate"]["buildDefinition"]
    commit = output("git", "rev-parse", "HEAD", cwd=ROOT).strip()
    assert build["externalParameters"] == {"version": VERSION, "commit": commit}
    assert build["internalParameters"] == {"SOURCE_DATE_EPOCH": str(commit_time())}
    depends = {each.get("name"): each for each in build["resolvedDependencies"]}
    assert depends["commit"]["digest"] == {"gitCommit": commit}
    source = f"{NAME}-{VERSION}.tar.gz"
    assert depends[source]["digest"]["sha256"] == listed[source]
    assert depends["packaging/release.sh"]["digest"]["sha256"] == \
        sha256((ROOT / "packaging" / "release.sh").read_bytes())
    for tool in ("zig", "cmake", "ninja", "x86_64-w64-mingw32-g++-posix", "s390x-linux-gnu-g++",
                 "glibc"):
        assert re.fullmatch(r"[0-9][0-9A-Za-z.+~-]*", depends[tool]["annotations"]["version"]), tool
    when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(commit_time()))
    assert statement["predicate"]["runDetails"]["metadata"] == \
        {"startedOn": when, "finishedOn": when}


def test_the_provenance_verifies_for_every_file_of_the_release(release):
    for subject in statement_of((release.path / PROVENANCE).read_text())["subject"]:
        done = verify_blob_attestation(release.path / f"{NAME}.pub", release.path / PROVENANCE,
                                       release.path / subject["name"])
        assert done.returncode == 0, f"{subject['name']}: {done.stderr}"
        assert "Verified OK" in done.stderr


def changed_file(release, folder):
    changed = folder / f"{NAME}-{VERSION}-x86_64-linux.tar.gz"
    data = bytearray((release.path / changed.name).read_bytes())
    data[100] ^= 1
    changed.write_bytes(data)
    return release.path / f"{NAME}.pub", release.path / PROVENANCE, changed


def changed_statement(release, folder):
    (folder / PROVENANCE).write_text(with_another_version((release.path / PROVENANCE).read_text()))
    return release.path / f"{NAME}.pub", folder / PROVENANCE, release.path / "SHA256SUMS"


def another_key(release, folder):
    components.run([COSIGN, "generate-key-pair", "--output-key-prefix", "other"], cwd=folder,
                   env={**os.environ, "COSIGN_PASSWORD": "another"})
    return folder / "other.pub", release.path / PROVENANCE, release.path / "SHA256SUMS"


def test_the_documented_check_of_the_provenance_passes_as_it_stands(release):
    done = subprocess.run(["sh", "-e", "-c", documents.block(
        "check-provenance", put={"cosign ": f"{COSIGN} "})], cwd=release.path,
        capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert "Verified OK" in done.stderr


# What the provenance's check must refuse, and cosign's reason.
@pytest.mark.parametrize("forge, reason", [
    pytest.param(changed_file, "no matching subject digest found", id="a changed file"),
    pytest.param(changed_statement, "accepted signatures do not match threshold, Found: 0, Expected 1",
                 id="a changed statement"),
    pytest.param(another_key, "accepted signatures do not match threshold, Found: 0, Expected 1",
                 id="another key"),
])
def test_the_provenance_refuses_a_changed_file_or_statement_or_another_key(
        release, scratch, forge, reason):
    key, envelope, path = forge(release, scratch)
    done = verify_blob_attestation(key, envelope, path)
    assert done.returncode != 0
    assert reason in done.stderr, done.stderr
    assert "Verified OK" not in done.stderr


def test_a_changed_sha256sums_fails_its_signature(release, scratch):
    changed = (release.path / "SHA256SUMS").read_bytes()
    changed = (b"b" if changed[:1] == b"a" else b"a") + changed[1:]
    (scratch / "SHA256SUMS").write_bytes(changed)
    done, valid = valid_signatures(release.path / f"{NAME}.gpg", release.path / "SHA256SUMS.asc",
                                   scratch / "SHA256SUMS")
    assert done.returncode != 0 and valid == []
    assert "BAD signature" in done.stderr


def test_the_release_holds_exactly_its_files(release):
    v = VERSION
    dsc = next((release.path / "source").glob("*.dsc"))
    files = dsc.read_text().split("\nFiles:\n", 1)[1].split("\n\n")[0].splitlines()
    expected = {
        "SHA256SUMS", "SHA256SUMS.asc", f"{NAME}.asc", f"{NAME}.gpg", f"{NAME}.pub", f"{NAME}.repo",
        f"{NAME}-{v}.intoto.jsonl",
        f"{NAME}-{v}.tar.gz", f"{NAME}-{v}-x86_64-windows.zip",
        f"{NAME}-{v}-x86_64-windows.msi", f"{NAME}-{v}-x86_64-windows.cdx.json",
        f"{NAME}-{v}-oci.tar", f"{NAME}-{v}-oci.digest", f"source/{dsc.name}",
        *(f"source/{line.split()[2]}" for line in files if line.startswith(" ")),
        "apt/dists/stable/Release", "apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg",
        "rpm/repodata/repomd.xml", "rpm/repodata/repomd.xml.asc",
    }
    for row in ROWS:
        expected |= {f"{folder_of(row)}.tar.gz", bom_of(row), deb_of(row),
                     f"apt/pool/main/{deb_of(row)}",
                     f"apt/dists/stable/main/binary-{row['debian']}/Packages",
                     f"apt/dists/stable/main/binary-{row['debian']}/Packages.gz"}
        if row["rpm"] != "-":
            expected |= {rpm_of(row), f"rpm/{rpm_of(row)}"}
        if row["oci"] != "-":
            expected.add(f"{NAME}-{v}-{row['name']}-image.tar")
        if row["pacman"] != "-":
            package = f"{NAME}-{v}-1-{row['pacman']}.pkg.tar.zst"
            expected |= {package, f"{package}.sig", f"arch/{row['pacman']}/{package}",
                         f"arch/{row['pacman']}/{package}.sig"}
            for kind in ("db", "files"):
                expected |= {f"arch/{row['pacman']}/{NAME}.{kind}",
                             f"arch/{row['pacman']}/{NAME}.{kind}.sig"}
    if download_address():
        winget = f"winget/manifests/p/PrefixdbVersion/PrefixdbVersion/{v}/PrefixdbVersion"
        expected |= {f"{winget}.PrefixdbVersion.yaml", f"{winget}.PrefixdbVersion.installer.yaml",
                     f"{winget}.PrefixdbVersion.locale.en-US.yaml", f"scoop/{NAME}.json",
                     f"aur/{NAME}-bin/PKGBUILD", f"aur/{NAME}-bin/.SRCINFO"}
    repomd = (release.path / "rpm" / "repodata" / "repomd.xml").read_text()
    for kind in ("primary", "filelists", "other"):
        expected.add("rpm/" + re.search(rf'href="(repodata/[0-9a-f]+-{kind}\.xml\.gz)"',
                                        repomd).group(1))
    held = {str(path.relative_to(release.path)) for path in release.path.rglob("*")
            if path.is_file() and path.relative_to(release.path).parts[0] != "sigstore"}
    assert sorted(held - expected) == [] and sorted(expected - held) == []


# The repositories.

def test_the_apt_release_is_dated_at_the_commit_and_matches_its_indices(release):
    suite = release.path / "apt" / "dists" / "stable"
    release_file = (suite / "Release").read_text()
    inline = subprocess.run(["gpgv", "--keyring", str(release.path / f"{NAME}.gpg"), "--output",
                             "-", str(suite / "InRelease")], capture_output=True, text=True)
    assert inline.stdout == release_file
    date = time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(commit_time()))
    assert f"\nDate: {date}\n" in release_file
    section = release_file.split("\nSHA256:\n", 1)[1].splitlines()
    ending = next((i for i, line in enumerate(section) if not line.startswith(" ")), len(section))
    listed = [line.split() for line in section[:ending]]
    indices = sorted(str(path.relative_to(suite)) for path in suite.glob("main/binary-*/Packages*"))
    assert sorted(path for _, _, path in listed) == indices
    for digest, size, path in listed:
        data = (suite / path).read_bytes()
        assert (sha256(data), len(data)) == (digest, int(size)), path


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_apt_index_lists_its_architectures_package_from_the_pool(release, row):
    suite = release.path / "apt" / "dists" / "stable"
    index = (suite / "main" / f"binary-{row['debian']}" / "Packages").read_text()
    assert gzip.decompress((suite / "main" / f"binary-{row['debian']}" /
                            "Packages.gz").read_bytes()).decode() == index
    assert re.findall(r"^Package: (.*)$", index, re.M) == [NAME]
    assert f"\nArchitecture: {row['debian']}\n" in index
    assert f"\nFilename: pool/main/{deb_of(row)}\n" in index
    pooled = (release.path / "apt" / "pool" / "main" / deb_of(row)).read_bytes()
    assert pooled == (release.path / deb_of(row)).read_bytes()


def test_the_rpm_repository_is_dated_at_the_commit_and_its_repo_file_checks_signatures(release):
    repomd = (release.path / "rpm" / "repodata" / "repomd.xml").read_text()
    assert f"<revision>{commit_time()}</revision>" in repomd
    address = os.environ.get("PREFIXDB_REPOSITORY_URL",
                             "file:///srv/prefixdb-version").rstrip("/")
    assert (release.path / f"{NAME}.repo").read_text() == (
        f"[{NAME}]\nname={NAME}\nbaseurl={address}/rpm\nenabled=1\ngpgcheck=1\n"
        f"repo_gpgcheck=1\ngpgkey={address}/{NAME}.asc\n")
    for row in RPM_ROWS:
        assert ((release.path / "rpm" / rpm_of(row)).read_bytes()
                == (release.path / rpm_of(row)).read_bytes())


@pytest.mark.parametrize("row", RPM_ROWS, ids=row_id)
def test_rpm_accepts_each_rpm_with_the_key_alone_and_unchanged(release, rpm_roots, scratch, row):
    path = release.path / rpm_of(row)
    root = rpm_roots["with the key"]
    if not (root / "imported").exists():
        output("rpm", "--root", root, "--import", release.path / f"{NAME}.asc")
        (root / "imported").touch()

    def check(package, where):
        return subprocess.run(["rpm", "--root", str(where), "-K", str(package)],
                              capture_output=True, text=True)
    without = check(path, rpm_roots["without the key"])
    assert without.returncode != 0 and "SIGNATURES NOT OK" in without.stdout
    assert check(path, root).stdout == f"{path}: digests signatures OK\n"
    changed = bytearray(path.read_bytes())
    changed[-100] = (changed[-100] + 1) % 256
    (scratch / path.name).write_bytes(bytes(changed))
    refused = check(scratch / path.name, root)
    assert refused.returncode != 0 and "NOT OK" in refused.stdout


# Each architecture's archive and its executable.

@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_archive_holds_its_executable_and_documents_owned_by_root(release, unpacked, row):
    folder = folder_of(row)
    modes = {f"{folder}/": 0o755, f"{folder}/{NAME}": 0o755, f"{folder}/{NAME}.1": 0o644,
             f"{folder}/LICENSE": 0o644, f"{folder}/README.md": 0o644,
             f"{folder}/THIRD-PARTY-NOTICES": 0o644, f"{folder}/{bom_of(row)}": 0o644}
    with tarfile.open(release.path / f"{folder}.tar.gz") as archive:
        members = archive.getmembers()
    assert {m.name + ("/" if m.isdir() else ""): m.mode for m in members} == modes
    assert {(m.uid, m.gid, m.mtime) for m in members} == {(0, 0, commit_time())}
    assert unpacked.archive(row)["LICENSE"] == (ROOT / "LICENSE").read_bytes()
    assert unpacked.archive(row)[f"{NAME}.1"] == (ROOT / "man" / f"{NAME}.1").read_bytes()


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_executable_is_static_and_for_its_architecture(unpacked, row):
    executable = unpacked.executable(row)
    assert not any("INTERP" in line for line in readelf(executable, "-lW"))
    assert not any("NEEDED" in line for line in readelf(executable, "-dW"))
    facts = set(readelf(executable, "-hA"))
    assert [fact for fact in ELF[row["name"]] if fact not in facts] == []


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_executable_names_itself_in_its_package_note(unpacked, row):
    executable = unpacked.executable(row)
    notes = [line.split(": ", 1)[1] for line in readelf(executable, "-n")
             if line.startswith("Packaging Metadata: ")]
    assert notes == [json.dumps({"name": NAME, "version": VERSION,
                                 "architecture": row["name"]}, separators=(",", ":"))]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_systemd_reads_each_executables_package_note(unpacked, row):
    if shutil.which("systemd-analyze") is None:
        pytest.skip("this machine has no systemd-analyze; readelf read the note above")
    inspected = output("systemd-analyze", "inspect-elf", unpacked.executable(row))
    assert re.search(rf"^ *name: {NAME}$", inspected, re.M)
    assert re.search(rf"^ *version: {re.escape(VERSION)}$", inspected, re.M)


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_executable_passes_the_end_to_end_table_on_its_oldest_processor(
        unpacked, cli_tests, row):
    done = subprocess.run([str(cli_tests), "--gtest_brief=1"], capture_output=True, text=True,
                          timeout=900, stdin=subprocess.DEVNULL,
                          env={**os.environ, "PREFIXDB_TOOL": str(unpacked.executable(row)),
                               "PREFIXDB_TOOL_RUNNER": " ".join(emulator(row))})
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_bill_of_materials_names_its_executable_and_the_notices_each_library(
        release, unpacked, row):
    bom = release.path / bom_of(row)
    assert unpacked.archive(row)[bom_of(row)] == bom.read_bytes()
    assert checked_boms(bom)[str(bom)] == sha256(unpacked.archive(row)[NAME])
    notices = unpacked.archive(row)["THIRD-PARTY-NOTICES"].decode().splitlines()
    assert [library for library in libraries(bom.read_bytes()) if library not in notices] == []


# The packages of each architecture.

@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_deb_holds_the_archive_executable_and_its_documents_and_needs_nothing(
        release, unpacked, row):
    deb = release.path / deb_of(row)
    fields = output("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends",
                    "Pre-Depends")
    assert fields == f"Package: {NAME}\nVersion: {VERSION}\nArchitecture: {row['debian']}\n"
    listing = [line.split() for line in output("dpkg-deb", "-c", deb).splitlines()]
    assert {(words[0], words[1], words[5]) for words in listing} == {
        *(("drwxr-xr-x", "root/root", folder) for folder in (
            "./", "./usr/", "./usr/bin/", "./usr/share/", "./usr/share/doc/", f"./{DOC}/",
            "./usr/share/lintian/", "./usr/share/lintian/overrides/", "./usr/share/man/",
            "./usr/share/man/man1/")),
        ("-rwxr-xr-x", "root/root", f"./usr/bin/{NAME}"),
        *(("-rw-r--r--", "root/root", f"./{path}") for path in (
            f"{DOC}/changelog.gz", f"{DOC}/copyright", f"{DOC}/THIRD-PARTY-NOTICES",
            f"{DOC}/{bom_of(row)}", f"usr/share/lintian/overrides/{NAME}",
            f"usr/share/man/man1/{NAME}.1.gz"))}
    tree = unpacked.deb(row)
    assert (tree / "usr" / "bin" / NAME).read_bytes() == unpacked.archive(row)[NAME]
    assert ((tree / DOC / "THIRD-PARTY-NOTICES").read_bytes()
            == unpacked.archive(row)["THIRD-PARTY-NOTICES"])
    assert (tree / DOC / bom_of(row)).read_bytes() == (release.path / bom_of(row)).read_bytes()
    assert (gzip.decompress((tree / "usr/share/man/man1" / f"{NAME}.1.gz").read_bytes())
            == (ROOT / "man" / f"{NAME}.1").read_bytes())
    copyright = (tree / DOC / "copyright").read_text()
    bom = (release.path / bom_of(row)).read_bytes()
    assert [library for library in libraries(bom)
            if f"\nComment: {library}, " not in copyright] == []
    built_using = output("dpkg-deb", "-f", deb, "Built-Using").strip()
    if any(library.startswith("glibc ") for library in libraries(bom)):
        dsc = next((release.path / "source").glob("*.dsc")).read_text()
        glibc = re.search(r"^Version: (.*)$", dsc, re.M).group(1)
        assert built_using == f"glibc (= {glibc})"
    else:
        assert built_using == ""


def rpm_query(path, *options):
    return output("rpm", "-qp", "--nosignature", *options, path)


@pytest.mark.parametrize("row", RPM_ROWS, ids=row_id)
def test_each_rpm_holds_the_archive_executable_and_its_documents_and_needs_nothing(
        release, unpacked, row):
    rpm = release.path / rpm_of(row)
    assert rpm_query(rpm, "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}") == \
        f"{NAME} {VERSION} 1 {row['rpm']}"
    assert [line for line in rpm_query(rpm, "--requires").splitlines()
            if not line.startswith("rpmlib(")] == []
    listing = rpm_query(rpm, "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} "
                        "%{FILENAMES}\n]").splitlines()
    assert sorted(listing) == sorted([
        f"-rwxr-xr-x root root /usr/bin/{NAME}",
        f"drwxr-xr-x root root /{DOC}",
        *(f"-rw-r--r-- root root /{path}" for path in (
            f"{DOC}/changelog.gz", f"{DOC}/copyright", f"{DOC}/THIRD-PARTY-NOTICES",
            f"{DOC}/{bom_of(row)}", f"usr/share/man/man1/{NAME}.1.gz"))])
    assert set(rpm_query(rpm, "--licensefiles").split()) == {
        f"/{DOC}/copyright", f"/{DOC}/THIRD-PARTY-NOTICES"}
    tree = unpacked.rpm(row)
    assert (tree / "usr" / "bin" / NAME).read_bytes() == unpacked.archive(row)[NAME]
    bom = (release.path / bom_of(row)).read_bytes()
    assert (tree / DOC / bom_of(row)).read_bytes() == bom
    # The licence of everything inside: the project's, and each library's as bundled.
    licence = rpm_query(rpm, "--qf", "%{LICENSE}")
    assert {"MIT"} | bom_licences(bom) == set(licences(licence))
    bundled = sorted(line for line in rpm_query(rpm, "--provides").splitlines()
                     if line.startswith("bundled("))
    assert len(bundled) == len(libraries(bom))


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_packaged_executable_runs_the_sample_on_the_oldest_processor(unpacked, row):
    trees = [unpacked.deb(row)] + ([unpacked.rpm(row)] if row["rpm"] != "-" else [])
    for tree in trees:
        executable = tree / "usr" / "bin" / NAME
        executable.chmod(0o755)
        printed = output(*emulator(row), executable, SAMPLE)
        assert printed == SAMPLE_LINE + "\n", tree.name


# Windows, the sources and the checkers' own verdicts.

def test_the_windows_zip_holds_its_executable_and_documents_and_loads_only_windows_own(
        release, work):
    folder = f"{NAME}-{VERSION}-x86_64-windows"
    bom = f"{folder}.cdx.json"
    zip_path = release.path / f"{folder}.zip"
    with zipfile.ZipFile(zip_path) as archive:
        assert archive.namelist() == [f"{folder}/{entry}" for entry in (
            "LICENSE", "README.md", "THIRD-PARTY-NOTICES", bom, f"{NAME}.exe")]
        assert archive.testzip() is None
        archive.extractall(work)
    assert (work / folder / bom).read_bytes() == (release.path / bom).read_bytes()
    assert (checked_boms(release.path / bom)[str(release.path / bom)]
            == sha256((work / folder / f"{NAME}.exe").read_bytes()))
    notices = (work / folder / "THIRD-PARTY-NOTICES").read_text().splitlines()
    assert [library for library in libraries((release.path / bom).read_bytes())
            if library not in notices] == []
    said = output("x86_64-w64-mingw32-objdump", "-p", work / folder / f"{NAME}.exe")
    loaded = {name.lower() for name in re.findall(r"DLL Name: (\S+)", said)}
    assert loaded and loaded <= WINDOWS_LIBRARIES


def test_the_source_archive_holds_exactly_the_committed_files(release):
    with tarfile.open(release.path / f"{NAME}-{VERSION}.tar.gz") as archive:
        archived = sorted(m.name.split("/", 1)[1] for m in archive.getmembers()
                          if m.isfile() or m.issym())
    committed = sorted(output("git", "-C", ROOT, "-c", "core.quotePath=false", "ls-tree", "-r",
                              "--name-only", "HEAD").splitlines())
    assert archived == committed


def test_every_bill_of_materials_is_valid_cyclonedx(release):
    boms = sorted(release.path.glob("*.cdx.json"))
    assert len(boms) == len(ROWS) + 1
    assert sorted(checked_boms(*boms)) == [str(bom) for bom in boms]


def test_the_source_of_the_c_library_inside_unpacks(release, work):
    dsc = next((release.path / "source").glob("*.dsc"))
    output("dpkg-source", "--no-check", "-x", dsc, work / "glibc-source")
    assert (work / "glibc-source" / "debian" / "control").is_file()
    assert (work / "glibc-source" / "libc-abis").is_file()


def test_lintian_finds_nothing_in_the_debs(release, scratch):
    debs = sorted(release.path.glob("*.deb"))
    assert len(debs) == len(ROWS)
    # lintian leaves files of its own in TMPDIR.
    output("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", *debs,
           env={**os.environ, "TMPDIR": str(scratch)})


@pytest.mark.parametrize("row", RPM_ROWS, ids=row_id)
def test_rpmlint_finds_no_error_in_each_rpm(release, rpm_roots, work, row):
    # rpmlint checks the signatures against the rpm database of its macros: one that holds the
    # release key, rather than this machine's.
    home = work / "rpmlint-home"
    root = work / "rpmlint-root"
    if not home.exists():
        home.mkdir()
        root.mkdir()
        output("rpm", "--root", root, "--initdb")
        output("rpm", "--root", root, "--import", release.path / f"{NAME}.asc")
        dbpath = output("rpm", "--root", root, "--eval", "%_dbpath").strip()
        (home / ".rpmmacros").write_text(f"%_dbpath {root}{dbpath}\n")
    said = subprocess.run(["rpmlint", "-c", str(ROOT / "packaging" / "rpmlint.toml"),
                           str(release.path / rpm_of(row))], capture_output=True, text=True,
                          env={**os.environ, "HOME": str(home)})
    assert ": E: " not in said.stdout + said.stderr, said.stdout

