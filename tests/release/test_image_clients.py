# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The container image with the clients that its users run, published signed to a registry on
this machine, by the commands of docs/install.md as they stand, with only the image's address
and the file names put in: Docker Engine, Debian 13's, with its own image store and with
containerd's; podman 5 as root under the documented signature policy; and this machine's podman
as a user without root. Nothing looks a registry up elsewhere: the references are full ones of
the registry here, every docker run has --pull never, and the Dockerfile's base image is made
here."""
import json
import os
import shutil

import pytest

import components
import documents
from facts import CONTAINER_RUNS, COSIGN, NAME, OWNER_READS, SAMPLE, SAMPLE_LINE, VERSION
from images import (PATH, index_and_manifests, manifest_of, publisher as publisher_of,
                    push_unsigned, put_manifest)

DOCUMENTED = f"registry.example.org/{NAME}"
ARCHIVE = f"{NAME}-{VERSION}-x86_64-image.tar"
WHOLE = f"{NAME}-{VERSION}-oci.tar"


@pytest.fixture(scope="module")
def registry(work, release, upgrade_release):
    """A registry here, with the release and then its upgrade published signed, as two releases
    are published one after the other (latest names the upgrade), the release's image under a
    tag that no signature names, and under a path that another rule of the policy covers."""
    with components.registry(work / "registry") as address, \
            publisher_of(work, release) as publisher:
        publisher.lay()
        status, said = publisher.publish_and_serve(f"{address}/{PATH}")
        assert status == 0, said
        publisher.lay(upgrade_release)
        status, said = publisher.publish_and_serve(
            f"{address}/{PATH}", PREFIXDB_RELEASE_VERSION=upgrade_release.version)
        assert status == 0, said
        push_unsigned(release, f"{address}/{PATH}:unsigned")
        push_unsigned(release, f"{address}/other/{NAME}:{VERSION}")
        yield address, publisher.served


def user_files(release, folder):
    """The release's files that users run the image with, and the sample."""
    folder.mkdir(mode=0o755)
    for name in (ARCHIVE, WHOLE, f"{NAME}-{VERSION}-oci.digest", f"{NAME}.gpg"):
        shutil.copy(release.path / name, folder)
    shutil.copy(SAMPLE, folder)
    for path in folder.iterdir():
        path.chmod(0o644)


def private_file(folder, owner):
    folder.mkdir(mode=0o755)
    shutil.copy(SAMPLE, folder)
    os.chown(folder / "prefixes.db", owner, owner)
    (folder / "prefixes.db").chmod(0o600)


@pytest.fixture(scope="module")
def debian13(work, release):
    """A Debian 13 root with Docker Engine and podman, the users' files in its /srv/check, and
    the tar of the root as debootstrap left it, less what Debian's slim images leave out, for
    the Dockerfile's base image."""
    try:
        with components.debian_root("trixie", work / "debian13") as root:
            components.run(["tar", "-C", str(root), *(f"--exclude=./{part}" for part in (
                "proc", "sys", "dev", "usr/share/doc", "usr/share/man", "usr/share/locale",
                "var/cache/apt", "var/lib/apt/lists")), "-cf", str(work / "base.tar"), "."])
            shutil.copy("/etc/resolv.conf", root / "etc" / "resolv.conf")
            components.in_root(root, ["sh", "-c", "apt-get update -qq && "
                                      "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "
                                      "--no-install-recommends docker.io docker-cli containerd "
                                      "docker-buildx podman runc jq"])
            check = root / "srv" / "check"
            check.mkdir(mode=0o755, parents=True)
            user_files(release, check / "files")
            private_file(check / "private", 1000)
            shutil.move(work / "base.tar", check / "base.tar")
            yield root
    except components.Unavailable as reason:
        pytest.skip(f"Docker Engine and Debian 13's podman not tried: {reason}; the archives and "
                    "podman without root were")


def in_root(root, *command):
    return components.run_through_files(["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "HOME=/root", "PODMAN_IGNORE_CGROUPSV1_WARNING=1",
                                         "chroot", root, *command])


def documented_in(root, folder, text):
    """A documented block run in the root, in folder, by a shell whose docker gives every run
    --pull never, so that no documented command looks an image up in a registry elsewhere."""
    (root / "srv" / "check" / "script.sh").write_text(
        'docker() { if [ "$1" = run ]; then shift; command docker run --pull never "$@"; '
        'else command docker "$@"; fi; }\n'
        'sudo() { "$@"; }\n'
        f"cd '{folder}'\n" + text)
    return in_root(root, "sh", "-e", "/srv/check/script.sh")


def check_runs(run, cases):
    for case in cases:
        done = run(case)
        assert (done.returncode, done.stdout, done.stderr) == \
            (case["status"], case["out"], case["err"]), case["what"]


@pytest.fixture(scope="class")
def docker(debian13, work):
    """Docker Engine with its own image store, the default of Docker 25 to 28."""
    with components.dockerd(debian13, work / "dockerd.log", "--storage-driver=vfs",
                            "--data-root", "/var/lib/docker"):
        yield debian13


@pytest.fixture(scope="class")
def docker_containerd(debian13, work):
    """Docker Engine with containerd's image store, the default of Docker 29."""
    (debian13 / "srv" / "check" / "containerd-store.json").write_text(
        json.dumps({"features": {"containerd-snapshotter": True}}))
    with components.dockerd(debian13, work / "dockerd-containerd.log", "--config-file",
                            "/srv/check/containerd-store.json", "--data-root",
                            "/var/lib/docker-containerd"):
        said = in_root(debian13, "docker", "info", "--format", "{{.Driver}} {{.DriverStatus}}")
        assert "snapshotter" in said.stdout, said.stdout
        yield debian13


class TestDockerWithItsOwnImageStore:
    def test_docker_loads_the_architectures_archive_by_the_documented_commands(self, docker):
        done = documented_in(docker, "/srv/check/files", documents.block("docker-load"))
        assert done.returncode == 0, done.stdout + done.stderr
        assert f"Loaded image: {NAME}:{VERSION}" in done.stdout.splitlines()
        assert SAMPLE_LINE in done.stdout.splitlines()

    def test_docker_pulls_by_tag_and_by_the_signed_digest_by_the_documented_commands(
            self, docker, registry, release):
        address, _ = registry
        image = f"{address}/{PATH}"
        done = documented_in(docker, "/srv/check/files",
                             documents.block("docker-pull", put={DOCUMENTED: image}))
        assert done.returncode == 0, done.stdout + done.stderr
        assert SAMPLE_LINE in done.stdout.splitlines()
        digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
        said = in_root(docker, "docker", "image", "inspect", "--format",
                       "{{join .RepoDigests \" \"}}", f"{image}:{VERSION}").stdout.split()
        assert f"{image}@{digest}" in said

    def test_docker_runs_the_image_as_users_run_it(self, docker, registry):
        address, _ = registry
        image = f"{address}/{PATH}:{VERSION}"
        assert in_root(docker, "docker", "pull", "-q", image).returncode == 0
        check_runs(lambda case: in_root(
            docker, "docker", "run", "--rm", "--pull", "never", "--network", "none",
            *case["options"], "-v", f"/srv/check/{case['folder']}:/data:ro", image,
            *case["arguments"]), CONTAINER_RUNS + [OWNER_READS])

    @pytest.mark.parametrize("builder", ["classic", "buildkit"])
    def test_docker_builds_the_documented_dockerfile(self, docker, registry, builder):
        address, _ = registry
        base = f"{address}/library/debian:13-slim"
        if in_root(docker, "docker", "image", "inspect", "debian:13-slim").returncode != 0:
            assert in_root(docker, "docker", "import", "/srv/check/base.tar",
                           "debian:13-slim").returncode == 0
            # BuildKit looks every image up in its registry, so the base image is served here.
            assert in_root(docker, "docker", "tag", "debian:13-slim", base).returncode == 0
            assert in_root(docker, "docker", "push", "-q", base).returncode == 0
        put = {DOCUMENTED: f"{address}/{PATH}"}
        if builder == "buildkit":
            put["debian:13-slim"] = base
        build = docker / "srv" / "check" / f"build-{builder}"
        build.mkdir(mode=0o755)
        (build / "Dockerfile").write_text(documents.block("dockerfile", put=put))
        done = documented_in(docker, f"/srv/check/build-{builder}",
                             f"DOCKER_BUILDKIT={int(builder == 'buildkit')} "
                             f"docker build -q -t tools:{builder} .\n")
        assert done.returncode == 0, done.stdout + done.stderr
        ran = in_root(docker, "docker", "run", "--rm", "--pull", "never", "--network", "none",
                      "-v", "/srv/check/files:/data:ro", f"tools:{builder}", NAME,
                      "/data/prefixes.db")
        assert (ran.returncode, ran.stdout, ran.stderr) == (0, SAMPLE_LINE + "\n", "")


class TestDockerWithContainerdsImageStore:
    @pytest.mark.parametrize("block, archive", [("docker-load", ARCHIVE),
                                                ("docker-load-index", WHOLE)])
    def test_docker_loads_either_archive_by_the_documented_commands(
            self, docker_containerd, block, archive):
        in_root(docker_containerd, "docker", "rmi", f"{NAME}:{VERSION}")
        text = documents.block(block)
        assert f"docker load -i {archive}" in text
        done = documented_in(docker_containerd, "/srv/check/files", text)
        assert done.returncode == 0, done.stdout + done.stderr
        assert SAMPLE_LINE in done.stdout.splitlines()

    def test_docker_pulls_by_the_documented_commands(self, docker_containerd, registry):
        address, _ = registry
        done = documented_in(docker_containerd, "/srv/check/files",
                             documents.block("docker-pull",
                                             put={DOCUMENTED: f"{address}/{PATH}"}))
        assert done.returncode == 0, done.stdout + done.stderr
        assert SAMPLE_LINE in done.stdout.splitlines()


# podman as root in Debian 13, under the documented policy added to one with rules of its own.

@pytest.fixture(scope="module")
def podman5(debian13, registry, work, forger):
    address, sigstore = registry
    (debian13 / "etc" / "pki" / "containers").mkdir(parents=True)
    (debian13 / "etc" / "pki" / "containers" / "other.gpg").write_bytes(
        forger.gpg("--export", text=False))
    # A policy as a system has it: a registry's images signed by its key, another path of the
    # registry here by another key, and Docker's store accepted.
    before = {
        "default": [{"type": "insecureAcceptAnything"}],
        "transports": {
            "docker": {
                "registry.access.redhat.com": [{
                    "type": "signedBy", "keyType": "GPGKeys",
                    "keyPath": "/etc/pki/rpm-gpg/RPM-GPG-KEY-redhat-release"}],
                f"{address}/other": [{"type": "signedBy", "keyType": "GPGKeys",
                                      "keyPath": "/etc/pki/containers/other.gpg"}]},
            "docker-daemon": {"": [{"type": "insecureAcceptAnything"}]}}}
    (debian13 / "etc" / "containers" / "policy.json").write_text(json.dumps(before, indent=4))
    (debian13 / "etc" / "containers" / "registries.conf.d").mkdir(exist_ok=True)
    (debian13 / "etc" / "containers" / "registries.conf.d" / "registry-here.conf").write_text(
        f'[[registry]]\nlocation = "{address}"\ninsecure = true\n')
    shutil.copytree(sigstore, debian13 / "srv" / "check" / "sigstore")
    image = f"{address}/{PATH}"
    done = documented_in(debian13, "/srv/check/files", documents.block(
        "image-policy", assign={"IMAGE": image, "SIGNATURES": "file:///srv/check/sigstore"}))
    assert done.returncode == 0, done.stdout + done.stderr
    yield debian13, image, before


def test_the_documented_policy_commands_add_one_rule_and_keep_the_others(podman5):
    root, image, before = podman5
    after = json.loads((root / "etc" / "containers" / "policy.json").read_text())
    # The lookaside and the attachments of the registry, in a file named after it.
    assert (root / "etc" / "containers" / "registries.d" /
            f"{NAME}-{image.split('/')[0]}.yaml").read_text() == (
        f"docker:\n  {image}:\n    lookaside: file:///srv/check/sigstore/{image.split('/')[0]}\n"
        "    use-sigstore-attachments: true\n")
    added = after["transports"]["docker"].pop(image, None)
    assert added == [{"type": "signedBy", "keyType": "GPGKeys",
                      "keyPath": f"/etc/pki/containers/{NAME}.gpg"}]
    assert after == before


@pytest.mark.parametrize("tag", ["release", "upgrade", "latest"])
def test_podman_5_as_root_pulls_the_signed_tags_of_both_releases_under_the_documented_policy(
        podman5, upgrade_release, tag):
    root, image, _ = podman5
    tag = {"release": VERSION, "upgrade": upgrade_release.version}.get(tag, tag)
    done = in_root(root, "podman", "pull", "-q", f"{image}:{tag}")
    assert done.returncode == 0, done.stderr


# What podman 5 must refuse under the policy, and its reason: the unsigned tag names the same
# image, whose signatures name the other tags.
@pytest.mark.parametrize("reference, reason", [
    pytest.param("{image}:unsigned", 'Signature for identity "{image}:' + VERSION +
                 '" is not accepted', id="an unsigned tag of the image"),
    pytest.param("{address}/other/" + NAME + ":" + VERSION,
                 "A signature was required, but no signature exists",
                 id="a path that another rule covers, which no signature of its key names"),
])
def test_podman_5_as_root_refuses_what_no_signature_of_the_key_covers(
        podman5, registry, reference, reason):
    root, image, _ = podman5
    done = in_root(root, "podman", "pull", "-q",
                   reference.format(image=image, address=registry[0]))
    assert done.returncode != 0
    assert "Source image rejected" in done.stderr
    assert reason.format(image=image) in done.stderr, done.stderr
    assert in_root(root, "podman", "image", "exists", reference.format(
        image=image, address=registry[0])).returncode != 0


def sigstore_rule(root, image):
    """The documented sigstore rule for image, put in place by the documented commands."""
    done = documented_in(root, "/srv/check/files", documents.block(
        "image-policy-sigstore", assign={"IMAGE": image}))
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture
def podman5_sigstore(podman5, release):
    """The documented sigstore rule in place of the gpg rule for the image; the system's policy
    as it was after the test."""
    root, image, _ = podman5
    policy = root / "etc" / "containers" / "policy.json"
    kept = policy.read_text()
    shutil.copy(release.path / f"{NAME}.pub", root / "srv" / "check" / "files")
    sigstore_rule(root, image)
    try:
        yield root, image
    finally:
        policy.write_text(kept)
        (root / "etc" / "containers" / "registries.d" / "changed.yaml").unlink(missing_ok=True)


def test_podman_5_as_root_pulls_both_releases_under_the_documented_sigstore_policy(
        podman5_sigstore, upgrade_release):
    root, image = podman5_sigstore
    rule = json.loads((root / "etc" / "containers" / "policy.json").read_text())[
        "transports"]["docker"][image]
    assert rule == [{"type": "sigstoreSigned", "keyPath": f"/etc/pki/containers/{NAME}.pub",
                     "signedIdentity": {"type": "matchRepository"}}]
    for tag in (VERSION, upgrade_release.version, "latest"):
        in_root(root, "podman", "rmi", "--force", f"{image}:{tag}")
        done = in_root(root, "podman", "pull", "-q", f"{image}:{tag}")
        assert done.returncode == 0, f"{tag}: {done.stderr}"


def one_architecture_alone(root, image, release, address):
    """One architecture's image alone, pushed to the image's repository from its docker archive:
    a manifest of Docker's form, of another digest, that no signature covers."""
    components.run(["skopeo", "copy", "--quiet", "--dest-tls-verify=false",
                    f"docker-archive:{release.path}/{ARCHIVE}", f"docker://{image}:single"],
                   env={**os.environ, "CONTAINERS_REGISTRIES_CONF": os.devnull})
    return f"{image}:single"


def another_key_in_the_rule(root, image, release, address):
    """The rule names another key than the release's."""
    folder = root / "srv" / "check" / "other-key"
    folder.mkdir(exist_ok=True)
    if not (folder / "other.pub").exists():
        components.run([COSIGN, "generate-key-pair", "--output-key-prefix", "other"],
                       cwd=folder, env={**os.environ, "COSIGN_PASSWORD": "another"})
    shutil.copy(folder / "other.pub", root / "etc" / "pki" / "containers" / f"{NAME}.pub")
    return f"{image}:{VERSION}"


def changed_signatures(root, image, release, address):
    """The image under another path, its rule the documented one, where each platform's manifest
    carries the signature of the index: a good signature by the key, of a claim that names the
    index's digest."""
    changed = f"{address}/changed/{NAME}"
    push_unsigned(release, f"{changed}:{VERSION}")
    digest, manifests = index_and_manifests(release)
    index_signature = json.loads(manifest_of(address, PATH, sigstore_tag(digest)))
    for manifest in manifests.values():
        put_manifest(address, PATH, f"changed/{NAME}", sigstore_tag(manifest),
                     json.dumps(index_signature).encode())
    (root / "etc" / "containers" / "registries.d" / "changed.yaml").write_text(
        f"docker:\n  {changed}:\n    use-sigstore-attachments: true\n")
    sigstore_rule(root, changed)
    return f"{changed}:{VERSION}"


def sigstore_tag(digest):
    return f"sha256-{digest.removeprefix('sha256:')}.sig"


# What podman 5 must refuse under the documented sigstore rule, and its reason.
@pytest.mark.parametrize("forge, reason", [
    pytest.param(one_architecture_alone, "A signature was required, but no signature exists",
                 id="an image of the repository that no signature covers"),
    pytest.param(another_key_in_the_rule, "cryptographic signature verification failed",
                 id="the signed tag, with another key in the rule"),
    pytest.param(changed_signatures, "Signature for digest {index} does not match",
                 id="each platform's signature the index's, whose claim names another digest"),
])
def test_podman_5_as_root_refuses_under_the_sigstore_policy_for_its_reason(
        podman5_sigstore, release, registry, forge, reason):
    root, image = podman5_sigstore
    key = root / "etc" / "pki" / "containers" / f"{NAME}.pub"
    reference = forge(root, image, release, registry[0])
    try:
        in_root(root, "podman", "rmi", "--force", reference)
        done = in_root(root, "podman", "pull", "-q", reference)
    finally:
        shutil.copy(release.path / f"{NAME}.pub", key)
    assert done.returncode != 0
    assert "Source image rejected" in done.stderr, done.stderr
    assert reason.format(index=index_and_manifests(release)[0]) in done.stderr, done.stderr
    assert in_root(root, "podman", "image", "exists", reference).returncode != 0


def test_podman_5_as_root_runs_the_image_as_users_run_it(podman5):
    root, image, _ = podman5
    assert in_root(root, "podman", "pull", "-q", f"{image}:{VERSION}").returncode == 0
    check_runs(lambda case: in_root(
        root, "podman", "run", "--rm", "--network", "none", *case["options"], "-v",
        f"/srv/check/{case['folder']}:/data:ro", f"{image}:{VERSION}", *case["arguments"]),
        CONTAINER_RUNS + [OWNER_READS])


# podman without root: this machine's, as a user of the run's own.

@pytest.fixture(scope="module")
def rootless(work, release, registry):
    """A user without root, its files written by itself from what root reads, so that root
    writes nothing in that user's folders, and its own registry configuration; and a mount
    namespace where / is shared, as on a machine that systemd starts, held by a process of its
    own, in which each of the user's commands runs, so that podman's process that holds the
    user's namespaces serves each."""
    with components.folder("rootless") as folder:
        folder.chmod(0o755)
        with components.user_without_root(folder / "home") as user, \
                components.process(["unshare", "--mount", "--propagation", "shared", "sleep",
                                    "infinity"], folder / "namespace.log") as namespace:

            def as_user(directory, *command, **options):
                return components.run_through_files(
                    ["nsenter", "--mount", "--target", namespace.pid, "setpriv",
                     f"--reuid={user.uid}", f"--regid={user.gid}", "--init-groups", "env", "-i",
                     f"HOME={user.home}", f"USER={user.name}", f"LOGNAME={user.name}",
                     "PATH=/usr/bin:/bin", f"XDG_RUNTIME_DIR={user.runtime}", "sh", "-c",
                     'cd "$1" && shift && exec "$@"', "sh", directory, *command], **options)

            def give(path, mode, data):
                source = folder / "given"
                source.write_bytes(data)
                with open(source, "rb") as given:
                    done = as_user(user.home, "sh", "-c",
                                   'mkdir -p "${1%/*}" && cat >"$1" && chmod "$2" "$1"', "sh",
                                   path, mode, stdin=given)
                assert done.returncode == 0, done.stderr

            staged = folder / "staged"
            user_files(release, staged)
            for path in staged.iterdir():
                give(user.home / "files" / path.name, "0644", path.read_bytes())
            give(user.home / "private" / "prefixes.db", "0600", SAMPLE.read_bytes())
            give(user.home / ".config" / "containers" / "registries.conf", "0644",
                 f'[[registry]]\nlocation = "{registry[0]}"\ninsecure = true\n'.encode())
            yield user, as_user


def test_rootless_podman_loads_the_image_by_the_documented_commands(rootless):
    user, as_user = rootless
    done = as_user(user.home / "files", "sh", "-e", "-c", documents.block("podman-load"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert SAMPLE_LINE in done.stdout.splitlines()


def test_rootless_podman_reads_an_owner_only_file_with_keep_id(rootless, registry):
    user, as_user = rootless
    image = f"{registry[0]}/{PATH}"
    assert as_user(user.home / "files", "podman", "pull", "-q", f"{image}:{VERSION}").returncode == 0
    done = as_user(user.home / "private", "sh", "-e", "-c",
                   documents.block("podman-owner", put={DOCUMENTED: image}))
    assert (done.returncode, done.stdout, done.stderr) == (0, SAMPLE_LINE + "\n", "")


def test_rootless_podman_runs_the_image_as_users_run_it(rootless, registry):
    user, as_user = rootless
    image = f"{registry[0]}/{PATH}:{VERSION}"
    assert as_user(user.home / "files", "podman", "pull", "-q", image).returncode == 0
    # Without root, the user's own id in a container is one of its subordinate ids: not the
    # owner, so --user alone does not read the owner's file.
    own = {"what": "that file, with --user of the user alone", "folder": "private",
           "options": ["--user", f"{user.uid}:{user.gid}"], "arguments": ["prefixes.db"],
           "status": 2, "out": "", "err": "Cannot open input file: Permission denied\n"}
    check_runs(lambda case: as_user(
        user.home, "podman", "run", "--rm", "--network", "none", *case["options"], "-v",
        f"{user.home}/{case['folder']}:/data:ro", image, *case["arguments"]),
        CONTAINER_RUNS + [own])
