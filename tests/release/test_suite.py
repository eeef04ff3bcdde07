# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The suite itself: whatever happens to a run, a failing test, a component whose setup fails
halfway, an interrupt, the run's components are taken down, and nothing of theirs is left
running or on disk. Each case runs the suite's own fixtures in a pytest of its own, whose
temporary folder is one of this test's, so that what it leaves can be told from what the run
around it holds."""
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

import components

HERE = pathlib.Path(__file__).resolve().parent

FAILING_TEST = """
def test_fails_with_the_key_made(forger):
    assert forger.fingerprint == "the fingerprint of another key"
"""
# The forger's key is made, its agent started, and then the setup fails.
SETUP_FAILS_HALFWAY = """
import components

def planted(*arguments):
    raise RuntimeError("a failure planted after the key was made")

components.fingerprint_of = planted

def test_never_runs(forger):
    pass
"""
# The key is made and the test waits, to be interrupted.
WAITS = """
import os, pathlib, time

def test_waits_for_an_interrupt(forger):
    pathlib.Path(os.environ["READY"]).write_text(forger.fingerprint)
    time.sleep(120)
"""

# A registry runs, and the test fails.
REGISTRY_RUNS = """
import components, pytest

@pytest.fixture
def registry():
    with components.folder("registry") as folder:
        folder.chmod(0o755)
        with components.registry(folder / "r") as address:
            yield address

def test_fails_with_a_registry_running(registry):
    assert registry == "a registry elsewhere"
"""
# A Debian root's setup fails once /proc and /sys are mounted in it, before /dev is.
ROOT_FAILS_HALFWAY = """
import components, pytest

real = components.run

def planted(command, **options):
    if command[:3] == ["mount", "--rbind", "/dev"]:
        raise RuntimeError("a failure planted after /proc and /sys were mounted")
    return real(command, **options)

components.run = planted

@pytest.fixture
def root():
    with components.folder("debian") as folder:
        with components.debian_root("trixie", folder / "root") as root:
            yield root

def test_never_runs(root):
    pass
"""
# A Debian root is mounted, a process runs in it, and the test waits, to be interrupted.
WAITS_WITH_A_PROCESS_IN_A_ROOT = """
import os, pathlib, subprocess, time, components, pytest

@pytest.fixture
def root():
    with components.folder("debian") as folder:
        with components.debian_root("trixie", folder / "root") as root:
            subprocess.Popen(["chroot", str(root), "sleep", "1000"], start_new_session=True)
            yield root

def test_waits_for_an_interrupt(root):
    pathlib.Path(os.environ["READY"]).write_text(str(root))
    time.sleep(120)
"""

# A user without root of the run's own runs a process in a user namespace of its own, and the
# test fails.
USER_RUNS = """
import os, pathlib, subprocess, components, pytest

@pytest.fixture
def user():
    with components.folder("rootless") as folder:
        folder.chmod(0o755)
        with components.user_without_root(folder / "home") as user:
            pathlib.Path(os.environ["READY"]).write_text(f"{user.name} {user.uid}")
            subprocess.Popen(["setpriv", f"--reuid={user.uid}", f"--regid={user.gid}",
                              "--init-groups", "unshare", "--user", "--map-root-user", "sleep",
                              "1000"], start_new_session=True)
            yield user

def test_fails_with_a_user_of_its_own(user):
    assert user.name == "root"
"""


def inner_run(scratch, text, interrupt=None):
    """The test text run by a pytest of its own with the suite's fixtures, its temporary folder
    scratch/tmp; interrupted by the signal given once its test is under way."""
    # Where a registry, run as user 65534, may reach its files.
    scratch.chmod(0o755)
    (scratch / "tmp").mkdir(mode=0o755)
    test = scratch / "test_inner.py"
    test.write_text(text)
    ready = scratch / "ready"
    environment = {**os.environ, "TMPDIR": str(scratch / "tmp"), "READY": str(ready),
                   "PYTHONPATH": str(HERE), "PYTHONDONTWRITEBYTECODE": "1"}
    child = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-p", "conftest", "-p", "no:cacheprovider", "-q",
         "--rootdir", str(scratch), "-c", os.devnull, str(test)],
        cwd=scratch, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True)
    if interrupt is not None:
        deadline = time.monotonic() + 60
        while not ready.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        assert ready.exists(), "the inner test never got under way"
        child.send_signal(interrupt)
    said, _ = child.communicate(timeout=120)
    return child.returncode, said


# Each case, the status of its run, and what its run must say: that it got as far as it should.
@pytest.mark.parametrize("text, interrupt, status, shows", [
    pytest.param(FAILING_TEST, None, pytest.ExitCode.TESTS_FAILED,
                 "the fingerprint of another key",
                 id="a test fails"),
    pytest.param(SETUP_FAILS_HALFWAY, None, pytest.ExitCode.TESTS_FAILED,
                 "a failure planted after the key was made",
                 id="a component's setup fails halfway"),
    pytest.param(WAITS, signal.SIGINT, pytest.ExitCode.INTERRUPTED, "KeyboardInterrupt",
                 id="interrupted by SIGINT"),
    pytest.param(WAITS, signal.SIGTERM, pytest.ExitCode.INTERRUPTED, "signal 15",
                 id="ended by SIGTERM"),
    pytest.param(REGISTRY_RUNS, None, pytest.ExitCode.TESTS_FAILED, "a registry elsewhere",
                 id="a test fails with a registry running"),
])
def test_a_run_leaves_nothing_running_or_on_disk(scratch, text, interrupt, status, shows):
    returned, said = inner_run(scratch, text, interrupt)
    assert returned == status, said
    assert shows in said
    assert components.processes_naming(str(scratch / "tmp")) == [], said
    assert list((scratch / "tmp").iterdir()) == [], said


def debian13_root():
    if not os.environ.get("PREFIXDB_DEBIAN13_ROOT"):
        pytest.skip("PREFIXDB_DEBIAN13_ROOT names no Debian 13 root for the run to copy")
    if not components.can_chroot():
        pytest.skip("chroot is refused here")


@pytest.mark.parametrize("text, interrupt, status, shows", [
    pytest.param(ROOT_FAILS_HALFWAY, None, pytest.ExitCode.TESTS_FAILED,
                 "a failure planted after /proc and /sys were mounted",
                 id="a Debian root's setup fails halfway"),
    pytest.param(WAITS_WITH_A_PROCESS_IN_A_ROOT, signal.SIGTERM, pytest.ExitCode.INTERRUPTED,
                 "signal 15", id="ended by SIGTERM with a process running in a Debian root"),
])
def test_a_run_leaves_nothing_mounted(scratch, text, interrupt, status, shows):
    debian13_root()
    returned, said = inner_run(scratch, text, interrupt)
    assert returned == status, said
    assert shows in said
    assert components.mounts_under(scratch / "tmp") == [], said
    assert components.processes_in(scratch / "tmp") == [], said
    assert list((scratch / "tmp").iterdir()) == [], said


def test_a_run_leaves_no_user_of_its_own_nor_any_process_of_it(scratch):
    returned, said = inner_run(scratch, USER_RUNS)
    assert returned == pytest.ExitCode.TESTS_FAILED, said
    assert "assert 'prefixdb-rootless-" in said
    name, uid = (scratch / "ready").read_text().split()
    assert components.processes_of({int(uid)}) == []
    for path in ("/etc/passwd", "/etc/subuid", "/etc/subgid"):
        assert f"{name}:" not in open(path).read(), path
    assert list((scratch / "tmp").iterdir()) == [], said
