# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The fixtures of the release's tests: the release itself and its upgrade, and the real
components that the tests stand on (components.py), each set up once at the scope that is safe and
taken down after its last test, whether the tests pass, fail or are interrupted.

The release is the folder that PREFIXDB_RELEASE names, with the fingerprint of its key as it was
published, PREFIXDB_RELEASE_FINGERPRINT, and the certificate of the authority that its Windows
signature chains to, PREFIXDB_RELEASE_WINDOWS_CA: a maintainer checks the release that is to be
published so. The tests of upgrades need a release that differs from it only in a higher version,
timestamped, in the folder PREFIXDB_UPGRADE_RELEASE names. Without PREFIXDB_RELEASE, the suite
makes both, as bash .ci/run does: throwaway keys (.ci/make-keys), packaging/release.sh into dist/,
and the upgrade from another clone of the commit, with a timestamp authority of its own; the keys
and the clone are removed at the end.
"""
import contextlib
import dataclasses
import os
import pathlib
import re
import shlex
import signal

import pytest

import components
from facts import NAME, ROOT, VERSION

UPGRADE_VERSION = "1.0.1"


def pytest_collection_modifyitems(items):
    # The tests that need the upgrade release are marked so, for bash .ci/run to run them once it
    # has one (-m upgrade, -m "not upgrade").
    for item in items:
        parameters = getattr(getattr(item, "callspec", None), "params", {})
        if ("upgrade_release" in getattr(item, "fixturenames", ())
                or "upgrade_release" in parameters.values()):
            item.add_marker("upgrade")


def pytest_configure(config):
    # A run that is ended (CI's time limit, kill) takes its components down as an interrupted
    # one does, rather than leave them running.
    def interrupt(number, frame):
        raise KeyboardInterrupt(f"signal {number}")
    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGHUP, interrupt)


@dataclasses.dataclass(frozen=True)
class Release:
    path: pathlib.Path
    fingerprint: str
    version: str
    windows_ca: pathlib.Path
    # The variables that made it, with the keys, where the suite made it itself.
    made_with: dict = None


def given(variable, what):
    value = os.environ.get(variable, "")
    if not value:
        pytest.fail(f"PREFIXDB_RELEASE names the release to check: {variable} must give {what}")
    return value


@pytest.fixture(scope="session")
def release():
    """The release under test, signed, with the fingerprint of its key as published."""
    if os.environ.get("PREFIXDB_RELEASE"):
        fingerprint = given("PREFIXDB_RELEASE_FINGERPRINT", "the fingerprint published with it")
        if not re.fullmatch(r"[0-9A-F]{40}", fingerprint):
            pytest.fail("PREFIXDB_RELEASE_FINGERPRINT is 40 hexadecimal digits in capitals")
        yield Release(pathlib.Path(os.environ["PREFIXDB_RELEASE"]).resolve(), fingerprint,
                      VERSION, pathlib.Path(given("PREFIXDB_RELEASE_WINDOWS_CA",
                                                  "the certificate of its Windows signer's CA")))
        return
    with components.folder("keys") as keys, contextlib.ExitStack() as undo:
        undo.callback(components.end_agent, keys / "home")
        assignments = dict(line.split("=", 1) for line in components.run(
            ["bash", ".ci/make-keys", str(keys)], cwd=ROOT).splitlines())
        variables = {name: shlex.split(value)[0] for name, value in assignments.items()}
        fingerprint = variables.pop("fingerprint")
        components.run(["bash", "packaging/release.sh"], cwd=ROOT,
                       env={**os.environ, **variables})
        yield Release(ROOT / "dist", fingerprint, VERSION, keys / "windows" / "ca.pem", variables)


@pytest.fixture(scope="session")
def upgrade_release(release):
    """A release that differs from the one under test only in a higher version, timestamped."""
    if not release.made_with:
        path = pathlib.Path(given("PREFIXDB_UPGRADE_RELEASE", "a release of a higher version "
                                  "(RELEASING.md says how to make one)")).resolve()
        versions = {re.sub(rf"^{NAME}-(.*)-oci\.tar$", r"\1", p.name)
                    for p in path.glob(f"{NAME}-*-oci.tar")}
        yield Release(path, release.fingerprint, versions.pop() if len(versions) == 1 else "",
                      release.windows_ca)
        return
    windows = pathlib.Path(release.made_with["PREFIXDB_WINDOWS_CERTIFICATES"]).parent
    with components.folder("upgrade") as folder, \
            components.timestamp_authority(windows / "tsa" / "tsa.cnf", folder) as authority:
        components.run(["git", "clone", "-q", str(ROOT), str(folder / "clone")])
        components.run(["bash", "packaging/release.sh"], cwd=folder / "clone",
                       env={**os.environ, **release.made_with,
                            "PREFIXDB_RELEASE_VERSION": UPGRADE_VERSION,
                            "PREFIXDB_TIMESTAMP_URL": authority})
        yield Release(folder / "clone" / "dist", release.fingerprint, UPGRADE_VERSION,
                      release.windows_ca)


@pytest.fixture(scope="module")
def work(request):
    """A folder of the test module's own, for what its tests share; mode 0755, so that a server
    run as user 65534 reaches its files there."""
    with components.folder(request.module.__name__.replace("_", "-")) as path:
        path.chmod(0o755)
        yield path


@pytest.fixture
def scratch():
    """A new folder of the test's own, removed after it."""
    with components.folder("test") as path:
        yield path


@pytest.fixture(scope="session")
def forger():
    """Another key than the release's, such as a forger could hold."""
    with components.folder("forger") as path:
        with components.gnupg_key(path / "home",
                                  f"{NAME} forger (tests) <forger@{NAME}.invalid>") as key:
            yield key
