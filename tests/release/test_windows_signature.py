# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The Authenticode signature of the Windows executable in the release's zip: two verifiers,
osslsigncode and sbverify, accept it against the authority that the release's certificate chains
to, made with SHA-256 at the commit's time, and refuse a copy with one byte changed and the
signature against another authority; without it, the executable is the one that the sources
build; and a release made with a timestamp authority carries a timestamp that verifies."""
import subprocess
import time
import zipfile

import pytest

import components
from facts import NAME, ROOT, commit_time


def signed_executable(release, folder):
    """The executable of the release's zip, in folder."""
    zip_name = f"{NAME}-{release.version}-x86_64-windows"
    with zipfile.ZipFile(release.path / f"{zip_name}.zip") as archive:
        data = archive.read(f"{zip_name}/{NAME}.exe")
    path = folder / f"{NAME}-{release.version}.exe"
    path.write_bytes(data)
    return path


def osslsigncode(executable, authority, timestamp_authority=None):
    done = subprocess.run(
        ["osslsigncode", "verify", "-CAfile", str(authority),
         *(["-TSA-CAfile", str(timestamp_authority)] if timestamp_authority else []),
         "-in", str(executable)], capture_output=True, text=True)
    said = done.stdout + done.stderr
    return done.returncode == 0 and "\nSucceeded\n" in said, said


def sbverify(executable, authority):
    done = subprocess.run(["sbverify", "--cert", str(authority), str(executable)],
                          capture_output=True, text=True)
    said = done.stdout + done.stderr
    return done.returncode == 0 and "Signature verification OK" in said.splitlines(), said


VERIFIERS = [pytest.param(osslsigncode, id="osslsigncode"), pytest.param(sbverify, id="sbverify")]


@pytest.fixture(scope="module")
def other_authority(work):
    """Another certificate authority than the release's, of the tests' own."""
    components.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout",
                    str(work / "other-ca.key"), "-out", str(work / "other-ca.pem"), "-subj",
                    "/CN=another CA (tests)", "-days", "2"])
    return work / "other-ca.pem"


@pytest.fixture(scope="module")
def unsigned_build():
    """The Windows executable as the sources build it, unsigned."""
    built = ROOT / "build" / "windows" / f"{NAME}.exe"
    if not built.exists():
        components.run(["cmake", "--preset", "windows"], cwd=ROOT)
        components.run(["cmake", "--build", "--preset", "windows"], cwd=ROOT)
    return built


@pytest.mark.parametrize("verify", VERIFIERS)
def test_the_windows_executable_is_signed_for_both_verifiers(release, work, verify):
    accepted, said = verify(signed_executable(release, work), release.windows_ca)
    assert accepted, said


def test_the_signature_is_made_with_sha256_at_the_commits_time(release, work):
    accepted, said = osslsigncode(signed_executable(release, work), release.windows_ca)
    assert accepted, said
    lines = [line.strip() for line in said.splitlines()]
    assert "Message digest algorithm  : SHA256" in lines
    signed_at = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(commit_time()))
    assert f"Signing time: {signed_at}" in lines


def changed_code(executable, authority, other_authority):
    data = bytearray(executable.read_bytes())
    data[4096] = (data[4096] + 1) % 256
    changed = executable.with_name("changed.exe")
    changed.write_bytes(bytes(data))
    return changed, authority


def another_authority(executable, authority, other_authority):
    return executable, other_authority


# What each verifier must refuse, the words of its refusal, and words that it must not say: sbverify
# says "Signature verification failed" of both, and only of a changed copy that its hash fails.
@pytest.mark.parametrize("verify, forge, reason, not_said", [
    pytest.param(osslsigncode, changed_code, "MISMATCH", "Certificate not found",
                 id="osslsigncode, one byte of the code"),
    pytest.param(sbverify, changed_code, "Image fails hash check", None,
                 id="sbverify, one byte of the code"),
    pytest.param(osslsigncode, another_authority, "Certificate not found in local repository",
                 "MISMATCH", id="osslsigncode, another authority"),
    pytest.param(sbverify, another_authority, "Signature verification failed",
                 "Image fails hash check", id="sbverify, another authority"),
])
def test_a_changed_executable_or_another_authority_is_refused(
        release, work, other_authority, verify, forge, reason, not_said):
    executable, authority = forge(signed_executable(release, work), release.windows_ca,
                                  other_authority)
    accepted, said = verify(executable, authority)
    assert not accepted
    assert reason in said
    assert not_said is None or not_said not in said


def test_without_its_signature_the_executable_is_the_unsigned_build(release, work, unsigned_build):
    removed = work / "removed.exe"
    components.run(["osslsigncode", "remove-signature", "-in",
                    str(signed_executable(release, work)), "-out", str(removed)])
    assert removed.read_bytes() == unsigned_build.read_bytes()


def test_a_release_made_with_a_timestamp_authority_carries_a_timestamp_that_verifies(
        upgrade_release, work):
    accepted, said = osslsigncode(signed_executable(upgrade_release, work),
                                  upgrade_release.windows_ca, upgrade_release.windows_ca)
    assert accepted, said
    assert "Timestamp Server Signature verification: ok" in said.splitlines()
