# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""A download checked as docs/install.md tells users to check it: its block run as it stands,
with the published fingerprint filled in, by the system's sh in the folder of the download. It
passes on the release, and stops every forgery that a holder of another key could make, each for
its own reason, without changing the download."""
import hashlib
import os
import shutil
import subprocess

import pytest

import documents
from facts import NAME, VERSION

PASSED = "the download is the release signed by {}"


def check(folder, fingerprint, scratch, environment=None, filled_in=True):
    """The documented check, run in folder as a user runs it."""
    script = scratch / "check.sh"
    script.write_text(documents.block("check-download",
                                      assign={"FINGERPRINT": fingerprint} if filled_in else {}))
    return subprocess.run(["sh", str(script)], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=environment or dict(os.environ))


def digests(folder):
    """Every file under folder by its path, with its SHA-256: what a check must leave as it is."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def change_byte(path, offset=0):
    """One byte of the file changed in place, as a forger or a bad disk would."""
    data = bytearray(path.read_bytes())
    data[offset] = (data[offset] + 1) % 256
    path.write_bytes(bytes(data))


def resign(folder, forger):
    """SHA256SUMS made anew over the files as they are, and signed by the forger."""
    names = sorted(str(path.relative_to(folder)) for path in folder.rglob("*")
                   if path.is_file() and not path.name.startswith("SHA256SUMS"))
    (folder / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n"
        for name in names))
    (folder / "SHA256SUMS.asc").unlink(missing_ok=True)
    forger.gpg("--armor", "--detach-sign", "--output", str(folder / "SHA256SUMS.asc"),
               str(folder / "SHA256SUMS"))


def keyring_of_the_forger(folder, forger):
    (folder / f"{NAME}.gpg").write_bytes(forger.gpg("--export", text=False))
    resign(folder, forger)


def both_keys_of_the_forger(folder, forger):
    (folder / f"{NAME}.gpg").write_bytes(forger.gpg("--export", text=False))
    (folder / f"{NAME}.asc").write_text(forger.gpg("--armor", "--export"))
    resign(folder, forger)


def second_key_in_the_keyring(folder, forger):
    with open(folder / f"{NAME}.gpg", "ab") as keyring:
        keyring.write(forger.gpg("--export", text=False))
    resign(folder, forger)


def second_key_in_the_armoured_key(folder, forger):
    with open(folder / f"{NAME}.asc", "a") as key:
        key.write(forger.gpg("--armor", "--export"))


def changed_checksums(folder, forger):
    change_byte(folder / "SHA256SUMS")


def changed_package(folder, forger):
    change_byte(folder / f"{NAME}_{VERSION}_amd64.deb")


def unsigned_checksums(folder, forger):
    (folder / "SHA256SUMS.asc").unlink()


# Each forgery of a copy of the release, and what the check must say of it, every part of it:
# {release} stands for the release key's fingerprint, {forger} for the other key's.
FORGERIES = [
    pytest.param(keyring_of_the_forger,
                 (f"{NAME}.gpg does not hold the key {{release}} alone: {{forger}}",),
                 id="the keyring replaced by another key, which signed the checksums anew"),
    pytest.param(both_keys_of_the_forger,
                 (f"{NAME}.asc does not hold the key {{release}} alone: {{forger}}",),
                 id="both forms of the key replaced by another, which signed the checksums anew"),
    pytest.param(second_key_in_the_keyring,
                 (f"{NAME}.gpg does not hold the key {{release}} alone: {{release}} {{forger}}",),
                 id="a second key added to the keyring, which signed the checksums anew"),
    pytest.param(second_key_in_the_armoured_key,
                 (f"{NAME}.asc does not hold the key {{release}} alone: {{release}} {{forger}}",),
                 id="a second key added to the armoured key"),
    pytest.param(changed_checksums,
                 ("SHA256SUMS.asc is no good signature by {release}; gpgv says:\n",
                  "gpgv: BAD signature from"),
                 id="one byte of SHA256SUMS changed"),
    pytest.param(changed_package,
                 ("sha256sum: WARNING: 1 computed checksum did NOT match",),
                 id="one byte of a package changed"),
    pytest.param(unsigned_checksums,
                 ("SHA256SUMS.asc is no good signature by {release}; gpgv says:\n",
                  "gpgv: can't open 'SHA256SUMS.asc'"),
                 id="the signature of SHA256SUMS left out"),
]


def test_a_download_of_the_release_passes_the_documented_check(release, scratch):
    before = digests(release.path)
    done = check(release.path, release.fingerprint, scratch)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == PASSED.format(release.fingerprint)
    named = [line.split("  ", 1)[1] for line in
             (release.path / "SHA256SUMS").read_text().splitlines()]
    assert sorted(lines[:-1]) == sorted(f"{name}: OK" for name in named)
    assert done.stderr == ""
    assert digests(release.path) == before


def test_the_fingerprint_may_be_filled_in_as_people_copy_it_in_groups_of_four(release, scratch):
    fingerprint = release.fingerprint.lower()
    spaced = " ".join(fingerprint[i:i + 4] for i in range(0, len(fingerprint), 4))
    done = check(release.path, spaced, scratch)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == PASSED.format(release.fingerprint)


@pytest.mark.parametrize("home", ["missing", "empty"])
def test_the_check_needs_no_home_of_the_users_and_changes_none(release, scratch, home):
    path = scratch / "home"
    if home == "empty":
        path.mkdir()
    done = check(release.path, release.fingerprint, scratch, {**os.environ, "HOME": str(path)})
    assert done.returncode == 0, done.stderr
    if home == "empty":
        assert list(path.iterdir()) == []
    else:
        assert not path.exists()


def test_a_gpg_that_cannot_work_is_reported_in_its_own_words(release, scratch):
    broken = scratch / "broken"
    broken.mkdir()
    (broken / "gpg").write_text("#!/bin/sh\necho 'gpg: Fatal: this gpg cannot work' >&2\nexit 2\n")
    (broken / "gpg").chmod(0o755)
    done = check(release.path, release.fingerprint, scratch,
                 {**os.environ, "PATH": f"{broken}:{os.environ['PATH']}"})
    assert done.returncode != 0
    assert done.stderr == f"gpg cannot read {NAME}.asc:\ngpg: Fatal: this gpg cannot work\n"


@pytest.mark.parametrize("forge, reason", FORGERIES)
def test_a_forged_download_is_refused_for_its_reason(release, scratch, forger, forge, reason):
    forged = scratch / "download"
    shutil.copytree(release.path, forged, symlinks=True)
    forge(forged, forger)
    before = digests(forged)
    done = check(forged, release.fingerprint, scratch)
    assert done.returncode != 0
    for part in reason:
        assert part.format(release=release.fingerprint, forger=forger.fingerprint) in done.stderr
    assert PASSED.format(release.fingerprint) not in done.stdout
    assert digests(forged) == before


@pytest.mark.parametrize("published, filled_in, reason", [
    pytest.param(None, True, f"{NAME}.asc does not hold the key {{forger}} alone: {{release}}\n",
                 id="the fingerprint of another key"),
    pytest.param("", False, "FINGERPRINT is not 40 hexadecimal digits: the 40 hexadecimal digits "
                 "published with the release\n", id="the placeholder left as it stands"),
    pytest.param("0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 456", True,
                 "FINGERPRINT is not 40 hexadecimal digits: 0123 4567 89AB CDEF 0123 4567 89AB "
                 "CDEF 0123 456\n", id="a fingerprint with a digit missing"),
])
def test_the_release_is_refused_with_a_fingerprint_that_is_not_its_own(
        release, scratch, forger, published, filled_in, reason):
    done = check(release.path, forger.fingerprint if published is None else published, scratch,
                 filled_in=filled_in)
    assert done.returncode != 0
    assert done.stderr == reason.format(release=release.fingerprint, forger=forger.fingerprint)
    assert done.stdout == ""
