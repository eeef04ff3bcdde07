# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The x86-64 packages where users install them, by the commands of docs/install.md wherever it
gives them, run as they stand: the .deb on this machine and in fresh minimal roots of the oldest
and newest Debian releases it is for, there also from the release's apt repository, upgraded to
the upgrade release; the .rpm into empty roots that hold no C library at all, with rpm, zypper and
dnf, each checking the signature, and from the rpm repository, upgraded too. Each time the
installed tool prints the sample's version, and removing it leaves nothing; what each client must
refuse, it refuses for its reason, installing nothing."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import components
import documents
from facts import NAME, ROOT, SAMPLE, SAMPLE_LINE, VERSION

DEB = f"{NAME}_{VERSION}_amd64.deb"
RPM = f"{NAME}-{VERSION}-1.x86_64.rpm"
# The Debian releases the .deb is tried in, beside this machine's: the oldest and the newest.
DEBIANS = {"Debian 11": "bullseye", "Debian 13": "trixie"}
SERVED = "/srv/prefixdb-version"


def listing(root):
    """Every file and folder under a root, but for the kernel's and the scratch folders."""
    found = []
    for folder, folders, files in os.walk(root):
        if folder == str(root):
            folders[:] = [name for name in folders if name not in ("proc", "sys", "dev", "tmp")]
        found += [os.path.relpath(os.path.join(folder, name), root) for name in folders + files]
    return sorted(found)


def mirror(release, folder):
    """The mirror of a release that a machine without internet access keeps: the whole folder."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(release.path, folder, symlinks=True)


def run_block(root, folder, name, check=True, **assign):
    """A block of the documents run as root in a Debian root, in the folder given: sudo is the
    command itself, as docs/install.md says for root, and the first command that fails stops it."""
    (root / "tmp" / "block.sh").write_text(
        'sudo() { "$@"; }\n' f"cd {folder}\n" + documents.block(name, assign=assign))
    done = subprocess.run(["env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                           "LANG=C.UTF-8", "chroot", str(root), "sh", "-e", "/tmp/block.sh"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    if check:
        assert done.returncode == 0, f"the documented block {name}: {done.stdout}{done.stderr}"
    return done


def in_root(root, *command, check=True):
    done = subprocess.run(["env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                           "LANG=C.UTF-8", "chroot", str(root), *map(str, command)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    if check:
        assert done.returncode == 0, f"{' '.join(map(str, command))}: {done.stdout}{done.stderr}"
    return done


def test_the_deb_installs_runs_and_goes_again_on_this_machine(release):
    components.run(["dpkg", "-i", str(release.path / DEB)])
    try:
        assert components.run([f"/usr/bin/{NAME}", str(SAMPLE)]) == SAMPLE_LINE + "\n"
        components.run(["man", "-w", NAME])
    finally:
        components.run(["dpkg", "-r", NAME])
    assert not os.path.lexists(f"/usr/bin/{NAME}")


@pytest.fixture(scope="module", params=list(DEBIANS))
def debian(request):
    """A fresh minimal root of each Debian release the .deb is for."""
    with components.folder("packages-debian") as folder:
        try:
            with components.debian_root(DEBIANS[request.param], folder / "root") as root:
                shutil.copy("/etc/resolv.conf", root / "etc" / "resolv.conf")
                yield request.param, root
        except components.Unavailable as reason:
            pytest.skip(f"{request.param} not tried: {reason}; the .deb ran on this machine")


def test_the_deb_installs_runs_and_goes_again_without_a_trace_in_each_debian(debian, release):
    _, root = debian
    before = listing(root)
    shutil.copy(release.path / DEB, root / "tmp")
    shutil.copy(SAMPLE, root / "tmp")
    in_root(root, "dpkg", "-i", f"/tmp/{DEB}")
    assert in_root(root, f"/usr/bin/{NAME}", "/tmp/prefixes.db").stdout == SAMPLE_LINE + "\n"
    assert (root / "usr" / "share" / "man" / "man1" / f"{NAME}.1.gz").is_file()
    in_root(root, "dpkg", "-r", NAME)
    status = in_root(root, "dpkg-query", "-W", "-f", "${Status}", NAME, check=False).stdout
    assert status == "" or status.endswith("not-installed")
    (root / "tmp" / DEB).unlink()
    (root / "tmp" / "prefixes.db").unlink()
    assert listing(root) == before


def test_the_documented_apt_repository_installs_and_upgrades_in_each_debian(
        debian, release, upgrade_release):
    _, root = debian
    served = root / SERVED.lstrip("/")
    mirror(release, served)
    shutil.copy(SAMPLE, root / "tmp")
    try:
        run_block(root, SERVED, "install-gpg-tools")
        checked = run_block(root, SERVED, "check-download", FINGERPRINT=release.fingerprint)
        assert checked.stdout.splitlines()[-1] == \
            f"the download is the release signed by {release.fingerprint}"
        run_block(root, SERVED, "apt-repository", BASE=f"file://{SERVED}")
        assert in_root(root, f"/usr/bin/{NAME}", "/tmp/prefixes.db").stdout == SAMPLE_LINE + "\n"
        mirror(upgrade_release, served)
        run_block(root, SERVED, "check-download", FINGERPRINT=release.fingerprint)
        in_root(root, "apt-get", "update")
        in_root(root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "upgrade", "-y")
        assert in_root(root, "dpkg-query", "-W", "-f", "${Version}", NAME).stdout == \
            upgrade_release.version
    finally:
        in_root(root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "remove", "-y", NAME,
                check=False)
    assert not (root / "usr" / "bin" / NAME).exists()


def test_apt_refuses_a_repository_whose_release_was_changed_and_installs_nothing(
        debian, release):
    _, root = debian
    served = root / SERVED.lstrip("/")
    mirror(release, served)
    # One byte of the Release changed, in the signed copy and in the one beside its signature,
    # and the repository added by the documented commands on a machine that never had it.
    for part in ("InRelease", "Release"):
        path = served / "apt" / "dists" / "stable" / part
        path.write_text(path.read_text().replace(f"Label: {NAME}\n", f"Label: {NAME[:-1]}N\n"))
    lists = root / "var" / "lib" / "apt" / "lists"
    for stale in lists.glob(f"*{NAME}*"):
        stale.unlink()
    try:
        run_block(root, SERVED, "install-gpg-tools")
        done = run_block(root, SERVED, "apt-repository", check=False, BASE=f"file://{SERVED}")
        said = done.stdout + done.stderr
        assert done.returncode != 0, said
        # apt 2.2 checks with gpgv, apt 3 with sqv: each names the bad signature its own way.
        assert re.search(r"BADSIG [0-9A-F]+|Message has been manipulated", said), said
        assert not (root / "usr" / "bin" / NAME).exists()
    finally:
        for added in (root / "etc" / "apt" / "sources.list.d" / f"{NAME}.sources",
                      root / "etc" / "apt" / "keyrings" / f"{NAME}.gpg", *lists.glob(f"*{NAME}*")):
            added.unlink(missing_ok=True)


# The .rpm in empty roots: no C library, no key.

@pytest.fixture(scope="module")
def rpm_home():
    """A HOME whose rpm keeps its database where RPM-based systems keep it, where zypper and dnf
    look for it too: Debian's rpm keeps it under the user's home."""
    with components.folder("rpm-home") as home:
        (home / ".rpmmacros").write_text("%_dbpath /usr/lib/sysimage/rpm\n")
        yield home


class RpmRoot:
    """An empty root with an rpm database and nothing else."""

    def __init__(self, path, home):
        self.path, self.home = path, home
        path.mkdir()
        self.rpm("--initdb")

    def environment(self):
        return {**os.environ, "HOME": str(self.home)}

    def rpm(self, *arguments, check=True):
        done = subprocess.run(["rpm", "--root", str(self.path), *map(str, arguments)],
                              capture_output=True, text=True, env=self.environment())
        if check:
            assert done.returncode == 0, done.stdout + done.stderr
        return done

    def version(self):
        return self.rpm("-q", "--qf", "%{VERSION}", NAME, check=False).stdout

    def sample(self):
        shutil.copy(SAMPLE, self.path)
        return in_root(self.path, f"/usr/bin/{NAME}", "/prefixes.db").stdout

    def block(self, folder, name, fingerprint, key_prompts=0):
        """A block of the documents, run in folder against this root: sudo is the command itself,
        and rpm, install, dnf and zypper act on the root as on a system of its own. dnf answers
        its questions through a pseudo-terminal, as a careful user: y to a key whose fingerprint
        is the published one, which it must ask about exactly key_prompts times. zypper runs
        without a terminal, so that a question of its would fail."""
        script = self.home / "block.sh"
        script.write_text("\n".join([
            'sudo() { "$@"; }',
            f"rpm() {{ command rpm --root '{self.path}' \"$@\"; }}",
            f"install() {{ command install \"${{@:1:$#-1}}\" '{self.path}'\"${{!#}}\"; }}",
            f"dnf() {{ '{ROOT}/tests/release/answer-key-prompt' '{fingerprint}' {key_prompts} "
            f"dnf --installroot '{self.path}' --releasever / "
            f"--setopt=reposdir='{self.path}/etc/yum.repos.d' --setopt=cachedir=/var/cache/dnf "
            "--setopt=localpkg_gpgcheck=1 \"$@\"; }",
            f"zypper() {{ command zypper --root '{self.path}' --non-interactive \"$@\"; }}",
            f"cd '{folder}'", documents.block(name)]))
        done = components.run_through_files(["bash", "-e", script], env=self.environment())
        assert done.returncode == 0, f"the documented block {name}: {done.stdout}{done.stderr}"
        return done.stdout

    def dnf(self, *arguments):
        return components.run_through_files(
            ["dnf", "--installroot", self.path, "--releasever", "/",
             f"--setopt=reposdir={self.path}/etc/yum.repos.d", "--setopt=cachedir=/var/cache/dnf",
             "--assumeyes", *arguments], env=self.environment())

    def zypper(self, *arguments):
        return components.run_through_files(
            ["zypper", "--root", self.path, "--non-interactive", *arguments],
            env=self.environment())

    def files(self):
        """The files of the root outside rpm's own database."""
        return sorted(str(path.relative_to(self.path)) for path in self.path.rglob("*")
                      if path.is_file() and "usr/lib/sysimage/rpm" not in str(path)
                      and path.name != "prefixes.db")


@pytest.fixture
def rpm_root(rpm_home, scratch):
    yield RpmRoot(scratch / "root", rpm_home)
    # dnf checks the repository's own signature with a keyring in its cache, and leaves that
    # keyring's agent running.
    for ring in pathlib.Path("/var/cache/dnf").glob(f"{NAME}-*/pubring"):
        components.end_agent(ring)


def test_the_rpm_installs_into_an_empty_root_and_runs_without_a_c_library(release, rpm_root):
    rpm_root.rpm("--import", release.path / f"{NAME}.asc")
    rpm_root.rpm("-i", release.path / RPM)
    libraries = [str(path) for path in rpm_root.path.rglob("*")
                 if ".so" in path.name or path.name.startswith("ld-linux")]
    assert libraries == []
    assert rpm_root.sample() == SAMPLE_LINE + "\n"
    rpm_root.rpm("-e", NAME)
    assert [path for path in rpm_root.files() if path.startswith("usr/")] == []


# A downloaded .rpm, without the key: each client's refusal, in its words.
@pytest.mark.parametrize("client, reason", [
    pytest.param("zypper", r"Signature verification failed", id="zypper"),
    pytest.param("dnf", rf"Public key for {re.escape(RPM)} is not installed",
                 id="dnf with localpkg_gpgcheck=1"),
])
def test_a_downloaded_rpm_is_refused_without_the_key_and_nothing_installed(
        release, rpm_root, client, reason):
    if client == "zypper":
        done = components.run_through_files(
            ["zypper", "--root", rpm_root.path, "--non-interactive", "install", f"./{RPM}"],
            cwd=release.path, env=rpm_root.environment())
    else:
        (rpm_root.path / "etc" / "yum.repos.d").mkdir(parents=True)
        done = rpm_root.dnf("--setopt=localpkg_gpgcheck=1", "install", release.path / RPM)
    assert done.returncode != 0
    assert re.search(reason, done.stdout + done.stderr), done.stdout + done.stderr
    assert rpm_root.version() != VERSION
    assert not (rpm_root.path / "usr" / "bin" / NAME).exists()


@pytest.mark.parametrize("client", ["zypper", "dnf"])
def test_a_downloaded_rpm_installs_by_the_documented_commands(release, rpm_root, client):
    if client == "dnf":
        (rpm_root.path / "etc" / "yum.repos.d").mkdir(parents=True)
    rpm_root.block(release.path, f"{client}-downloaded", release.fingerprint)
    assert rpm_root.sample() == SAMPLE_LINE + "\n"
    if client == "dnf":
        assert rpm_root.dnf("remove", NAME).returncode == 0
    else:
        # zypper's own removal would fail here, although it removes the package: libsolv's
        # rpmdb2solv (0.7.23) cannot make its cache from an rpm database that holds no package
        # at all, as this root's does afterwards, and no real system's ever does.
        rpm_root.rpm("-e", NAME)
    assert rpm_root.version() != VERSION


def serve(release, folder):
    """The rpm repository as a mirror serves it, with the release's .repo file changed to the
    mirror's address, as docs/install.md says to do where it is served elsewhere."""
    mirror(release, folder)
    repo = folder / f"{NAME}.repo"
    repo.write_text(re.sub(r"^gpgkey=.*$", f"gpgkey=file://{folder}/{NAME}.asc",
                           re.sub(r"^baseurl=.*$", f"baseurl=file://{folder}/rpm",
                                  repo.read_text(), flags=re.M), flags=re.M))


def test_dnf_installs_from_the_rpm_repository_asking_once_for_the_key_and_upgrades(
        release, upgrade_release, rpm_root, scratch):
    served = scratch / "served"
    serve(release, served)
    (rpm_root.path / "etc" / "yum.repos.d").mkdir(parents=True)
    said = rpm_root.block(served, "dnf-repository", release.fingerprint, key_prompts=1)
    assert said.splitlines()[-1] == (f"asked 1 times about the key, shown {release.fingerprint}"
                                     " each time: answered y")
    repo = (rpm_root.path / "etc" / "yum.repos.d" / f"{NAME}.repo").read_text().splitlines()
    assert "gpgcheck=1" in repo and "repo_gpgcheck=1" in repo
    assert rpm_root.sample() == SAMPLE_LINE + "\n"
    serve(upgrade_release, served)
    # No question about a key this time, which -y would answer unseen.
    upgraded = components.run_through_files(
        [ROOT / "tests" / "release" / "answer-key-prompt", release.fingerprint, "0", "dnf",
         "--installroot", rpm_root.path, "--releasever", "/",
         f"--setopt=reposdir={rpm_root.path}/etc/yum.repos.d", "--setopt=cachedir=/var/cache/dnf",
         "--refresh", "upgrade"], env=rpm_root.environment())
    assert upgraded.returncode == 0, upgraded.stdout + upgraded.stderr
    assert rpm_root.version() == upgrade_release.version
    assert rpm_root.dnf("remove", NAME).returncode == 0


def test_zypper_installs_from_the_rpm_repository_without_a_question_and_updates(
        release, upgrade_release, rpm_root, scratch):
    served = scratch / "served"
    serve(release, served)
    (rpm_root.path / "etc" / "zypp" / "repos.d").mkdir(parents=True)
    rpm_root.block(served, "zypper-repository", release.fingerprint)
    assert rpm_root.sample() == SAMPLE_LINE + "\n"
    serve(upgrade_release, served)
    for step in ("refresh", "update"):
        done = rpm_root.zypper(step)
        assert done.returncode == 0, done.stdout + done.stderr
    assert rpm_root.version() == upgrade_release.version
    rpm_root.rpm("-e", NAME)
