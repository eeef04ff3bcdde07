# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The real components that the release's tests stand on, each a context manager whose exit
undoes whatever its entry did: also where the entry fails halfway, since each step registers its
undoing before the next step runs, and also where a test fails or the run is interrupted, since
pytest's fixtures leave them through their exits.

Every folder of theirs is a new one named prefixdb-... in the temporary folder (TMPDIR, by default
/tmp), and every process that they start is found again by that folder, so that the suite's own
test can tell that nothing is left.
"""
import contextlib
import os
import pathlib
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PREFIX = "prefixdb-"


def run(command, **options):
    """A command that must succeed; its output, as text unless text=False is given, and its
    messages in the failure."""
    done = subprocess.run(command, **{"capture_output": True, "text": True,
                                      "stdin": subprocess.DEVNULL, **options})
    if done.returncode != 0:
        said = done.stderr or done.stdout
        said = said if isinstance(said, str) else said.decode(errors="replace")
        raise RuntimeError(f"{' '.join(map(str, command))} failed with status {done.returncode}:"
                           f" {said.strip()}")
    return done.stdout


def processes_naming(text):
    """The ids of the processes whose command line names text, such as a folder of a component."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if any(text.encode() in word for word in words) and running(entry.name):
            found.append(int(entry.name))
    return found


def running(pid):
    """Whether a process is there and not a zombie, which has ended and holds nothing, but waits
    for a parent that may never wait for it."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    return "\nState:\tZ" not in status


def end_processes(pids, wait=10.0):
    """Ends the processes given, and returns once every one of them is gone."""
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + wait
    while any(running(pid) for pid in pids):
        if time.monotonic() > deadline:
            raise RuntimeError(f"processes {pids} are still there after SIGKILL")
        time.sleep(0.05)


@contextlib.contextmanager
def folder(what):
    """A new folder of the run's own in the temporary folder, mode 0700, removed with everything in
    it: never across into another file system, such as something still mounted in it."""
    path = pathlib.Path(tempfile.mkdtemp(prefix=f"{PREFIX}{what}-"))
    try:
        yield path
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", str(path)], check=False)


def end_agent(home):
    """Ends the gpg-agent and other daemons of a GnuPG home, and waits until they are gone."""
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True,
                   check=False)
    end_processes(processes_naming(str(home)))


@contextlib.contextmanager
def gnupg_home(path):
    """The new GnuPG home path; whatever gpg starts for it is ended, and the home removed."""
    with contextlib.ExitStack() as undo:
        path.mkdir(mode=0o700)
        undo.callback(shutil.rmtree, path, ignore_errors=True)
        undo.callback(end_agent, path)
        yield path


def fingerprint_of(home, *options):
    """The fingerprint of the first key that gpg lists in home with the options given."""
    listed = run(["gpg", "--homedir", str(home), "--batch", "--with-colons", *options])
    return next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))


def key_listing(key_file):
    """What gpg lists of the keys in a file, with colons, read in a GnuPG home of its own."""
    with folder("show-keys") as home:
        return run(["gpg", "--homedir", str(home), "--batch", "--with-colons",
                    "--import-options", "show-only", "--import", str(key_file)])


class Key:
    """An OpenPGP key in a GnuPG home of its own."""

    def __init__(self, home, fingerprint, user_id):
        self.home, self.fingerprint, self.user_id = home, fingerprint, user_id

    def gpg(self, *arguments, **options):
        return run(["gpg", "--homedir", str(self.home), "--batch", "--quiet", "--yes",
                    *arguments], **options)


@contextlib.contextmanager
def gnupg_key(path, user_id):
    """A new RSA 3072 signing key without a passphrase, in the new GnuPG home path: another key
    than the release's, such as a forger could hold."""
    with gnupg_home(path) as home:
        run(["gpg", "--homedir", str(home), "--batch", "--quiet", "--passphrase", "",
             "--quick-gen-key", user_id, "rsa3072", "sign", "never"])
        yield Key(home, fingerprint_of(home, "--list-keys"), user_id)


@contextlib.contextmanager
def process(command, log, **options):
    """A process of the run's own, its output in the file log; ended, and waited for, at the
    exit, whatever it is doing then."""
    with open(log, "wb") as output:
        started = subprocess.Popen([str(word) for word in command], stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=subprocess.STDOUT, **options)
    try:
        yield started
    finally:
        started.terminate()
        try:
            started.wait(timeout=10)
        except subprocess.TimeoutExpired:
            started.kill()
            started.wait()


def wait_for(ready, what, started, log, seconds=30):
    """Waits until ready() is true, or fails with the log of the process where it ends first."""
    deadline = time.monotonic() + seconds
    while not ready():
        if started.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start: {pathlib.Path(log).read_text()}")
        time.sleep(0.1)


@contextlib.contextmanager
def timestamp_authority(configuration, folder):
    """An RFC 3161 timestamp authority on 127.0.0.1 (.ci/timestamp-authority), by the openssl ts
    configuration given, its files in folder; yields its address."""
    port = folder / "timestamp-authority.port"
    log = folder / "timestamp-authority.log"
    root = pathlib.Path(__file__).resolve().parents[2]
    with process(["python3", root / ".ci" / "timestamp-authority", configuration, port],
                 log) as started:
        wait_for(port.exists, "the timestamp authority", started, log)
        yield f"http://127.0.0.1:{port.read_text()}/"


@contextlib.contextmanager
def wine_prefix(wine):
    """A new Wine prefix with a server that stays and Wine's services started, all on /dev/null,
    so that no later launch starts them with its own streams, which they would hold open; every
    Wine process of it is ended, the server waited for, and the prefix removed at the exit."""
    with folder("wine") as path:
        # Wine's server keeps its socket in a folder under TMPDIR, which it leaves behind.
        (path / "tmp").mkdir()
        environment = {**os.environ, "WINEPREFIX": str(path / "prefix"), "WINEDEBUG": "-all",
                       "TMPDIR": str(path / "tmp")}
        server = pathlib.Path(wine).parent / "wineserver"
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL, "env": environment}
        try:
            (path / "prefix").mkdir()
            subprocess.run([str(server), "-p"], check=True, **quiet)
            subprocess.run([str(wine), "wineboot", "--init"], check=True, **quiet)
            yield path / "prefix"
        finally:
            subprocess.run([str(server), "-k"], env=environment, capture_output=True,
                           check=False)
            subprocess.run([str(server), "-w"], env=environment, capture_output=True,
                           check=False)


class Unavailable(Exception):
    """What this machine cannot give: the tests that need it say so, and what ran instead."""


def can_chroot():
    return os.geteuid() == 0 and shutil.which("chroot") is not None and subprocess.run(
        ["chroot", "/", "true"], capture_output=True).returncode == 0


def in_root(root, command, **options):
    """A command in a root, with an environment of the root's own, as a root login has it."""
    return run(["env", "-i", "HOME=/root",
                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                "LANG=C.UTF-8", "chroot", str(root), *[str(word) for word in command]],
               **options)


def processes_in(root):
    """The processes whose root folder is root, or a folder under it: what a tool started in it
    and left running."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            with contextlib.suppress(OSError):
                own = os.readlink(entry / "root")
                if (own == str(root) or own.startswith(f"{root}/")) and running(entry.name):
                    found.append(int(entry.name))
    return found


def mounts_under(path):
    """The mount points at or under path."""
    points = []
    for line in pathlib.Path("/proc/self/mounts").read_text().splitlines():
        point = line.split()[1].replace("\\040", " ")
        if point == str(path) or point.startswith(f"{path}/"):
            points.append(point)
    return points


def unmount(root):
    """Ends whatever still runs in root, which would keep it mounted, and unmounts all of it."""
    end_processes(processes_in(root))
    if mounts_under(root):
        if subprocess.run(["umount", "-R", str(root)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-R", "-l", str(root)], capture_output=True, check=False)


@contextlib.contextmanager
def debian_root(suite, path, packages=()):
    """A minimal root of the Debian release suite (bookworm, trixie...) in the new folder path,
    with the Debian packages given installed from Debian's mirror, which it reaches by this
    machine's resolver; mounted as a container engine needs it: a mount point of its own, with
    /proc, /sys and /dev. For trixie it is a copy of the root that PREFIXDB_DEBIAN13_ROOT names,
    where bash .ci/run made one for the run, else debootstrap's. At the exit, every process in it
    is ended and everything unmounted. Raises Unavailable where this machine cannot make one."""
    if not can_chroot():
        raise Unavailable("chroot is refused here")
    given = os.environ.get("PREFIXDB_DEBIAN13_ROOT") if suite == "trixie" else None
    with contextlib.ExitStack() as undo:
        undo.callback(unmount, path)
        if given:
            run(["cp", "-a", given, str(path)])
        else:
            log = path.parent / f"{path.name}.debootstrap.log"
            with open(log, "wb") as output:
                done = subprocess.run(["debootstrap", "--variant=minbase", suite, str(path)],
                                      stdout=output, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                raise Unavailable("debootstrap could not make the root: "
                                  + log.read_text().strip().splitlines()[-1])
        if packages:
            shutil.copy("/etc/resolv.conf", path / "etc" / "resolv.conf")
            in_root(path, ["sh", "-c", "apt-get update -qq && DEBIAN_FRONTEND=noninteractive "
                           "apt-get install -y -qq --no-install-recommends \"$@\"", "sh",
                           *packages])
        run(["mount", "--bind", str(path), str(path)])
        run(["mount", "--make-private", str(path)])
        run(["mount", "-t", "proc", "proc", str(path / "proc")])
        for kernel in ("sys", "dev"):
            run(["mount", "--rbind", f"/{kernel}", str(path / kernel)])
            run(["mount", "--make-rslave", str(path / kernel)])
        yield path


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on as it is returned."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def registry(path):
    """Debian's docker-registry on 127.0.0.1 at a free port, run as user 65534: its configuration
    in the new folder path, which that user must reach, and its storage in path/storage, which is
    that user's alone. Yields its address, HOST:PORT; ended, and waited for, at the exit."""
    port = free_port()
    path.mkdir(mode=0o755)
    storage = path / "storage"
    storage.mkdir(mode=0o700)
    os.chown(storage, 65534, 65534)
    (path / "registry.yml").write_text("\n".join([
        "version: 0.1", "log:", "  level: warn", "storage:", "  filesystem:",
        f"    rootdirectory: {storage}", "http:", f"  addr: 127.0.0.1:{port}", ""]))
    log = path / "registry.log"
    with process(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "docker-registry", "serve", path / "registry.yml"], log) as started:

        def answers():
            with contextlib.suppress(OSError):
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/v2/", timeout=1):
                    return True
            return False
        wait_for(answers, "the registry", started, log)
        yield f"127.0.0.1:{port}"


@contextlib.contextmanager
def web_server(root, log):
    """Python's web server on 127.0.0.1 at a free port, serving the folder root, as the
    maintainers serve the release's files; yields its address, http://127.0.0.1:PORT."""
    port = free_port()
    with process([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  root, port], log) as started:
        address = f"http://127.0.0.1:{port}"

        def answers():
            with contextlib.suppress(OSError):
                with urllib.request.urlopen(address, timeout=1):
                    return True
            return False
        wait_for(answers, "the web server", started, log)
        yield address


def subordinate_ranges(path):
    """(name, first, count) of each line of /etc/subuid or /etc/subgid."""
    ranges = []
    with contextlib.suppress(FileNotFoundError):
        for line in pathlib.Path(path).read_text().splitlines():
            name, first, count = line.split(":")
            ranges.append((name, int(first), int(count)))
    return ranges


def processes_of(ids):
    """The processes whose real or effective user id is one of ids: a user's own, and those of
    its user namespaces, which run under its subordinate ids."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            with contextlib.suppress(OSError):
                for line in (entry / "status").read_text().splitlines():
                    if line.startswith("Uid:"):
                        real, effective = map(int, line.split()[1:3])
                        if (real in ids or effective in ids) and running(entry.name):
                            found.append(int(entry.name))
    return found


class User:
    """A user without root of the run's own, with subordinate ids of its own."""

    def __init__(self, name):
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid, self.home = name, entry.pw_uid, entry.pw_gid, \
            pathlib.Path(entry.pw_dir)
        self.subordinate = {}

    def ids(self):
        ids = {self.uid}
        for first, count in self.subordinate.values():
            ids |= set(range(first, first + count))
        return ids


def remove_user(user):
    """Ends every process of the user, those in its user namespaces too, waits until they are
    gone, then removes the user, its home and its subordinate ids."""
    for _ in range(3):
        pids = processes_of(user.ids())
        if not pids:
            break
        end_processes(pids)
    run(["userdel", "--remove", user.name])
    for path in ("/etc/subuid", "/etc/subgid"):
        kept = [line for line in pathlib.Path(path).read_text().splitlines()
                if not line.startswith(f"{user.name}:")]
        pathlib.Path(path).write_text("".join(f"{line}\n" for line in kept))


@contextlib.contextmanager
def user_without_root(home, prefix="prefixdb-rootless"):
    """A new user of the run's own, named by the new folder home, which is its home: with a range
    of subordinate ids that no other user has, and its runtime folder /run/user/UID, where a
    login gives one. At the exit every process of it, in its user namespaces too, is ended, and
    the user, its home, its ids and its runtime folder are removed."""
    name = f"{prefix}-{home.parent.name.rsplit('-', 1)[-1].lower()}"
    with contextlib.ExitStack() as undo:
        run(["useradd", "--create-home", "--home-dir", str(home), "--shell", "/bin/bash", name])
        user = User(name)
        undo.callback(remove_user, user)
        for kind, path in (("uids", "/etc/subuid"), ("gids", "/etc/subgid")):
            ranges = subordinate_ranges(path)
            own = [(first, count) for owner, first, count in ranges if owner == name]
            if not own:
                first = max([100000] + [first + count for _, first, count in ranges])
                run(["usermod", f"--add-sub{kind}", f"{first}-{first + 65535}", name])
                own = [(first, 65536)]
            user.subordinate[kind] = own[0]
        runtime = pathlib.Path(f"/run/user/{user.uid}")
        runtime.parent.mkdir(mode=0o755, parents=True, exist_ok=True)
        runtime.mkdir(mode=0o700)
        undo.callback(run, ["rm", "-rf", "--one-file-system", str(runtime)])
        os.chown(runtime, user.uid, user.gid)
        user.runtime = runtime
        yield user


@contextlib.contextmanager
def dockerd(root, log, *options):
    """Docker Engine in a mounted Debian root that has it, with the options given: no bridge and
    no iptables, which this machine's sandbox lacks. Yields once docker answers; ended by its
    process id, and waited for, at the exit."""
    with process(["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "chroot",
                  root, "dockerd", "--iptables=false", "--ip6tables=false", "--bridge=none",
                  "--exec-opt", "native.cgroupdriver=cgroupfs", *options], log) as started:

        def answers():
            return subprocess.run(["chroot", str(root), "docker", "info"],
                                  capture_output=True).returncode == 0
        wait_for(answers, "dockerd", started, log, seconds=60)
        yield started


def run_through_files(command, text=True, timeout=600, **options):
    """A command's run, as subprocess.run with capture_output gives it, but with its output in
    files rather than pipes: a daemon that it starts and that outlives it (podman's pause process,
    conmon, a Wine service) inherits them, and would hold a pipe open for as long as it runs."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run([str(word) for word in command], stdout=out, stderr=err,
                              timeout=timeout, **{"stdin": subprocess.DEVNULL, **options})
        said = []
        for stream in (out, err):
            stream.seek(0)
            data = stream.read()
            said.append(data.decode(errors="replace") if text else data)
    return subprocess.CompletedProcess(done.args, done.returncode, *said)
