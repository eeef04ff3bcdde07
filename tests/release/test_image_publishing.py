# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The container image as the maintainers publish it and podman as root takes it, with registries
on this machine: publishing refused for each kind of bad input, pushing nothing; published by
packaging/publish-image.sh with the release key; pulled by podman under a policy that requires
that key, and refused for an unsigned tag, another key and a changed signature, each for its
reason; run as users run it; every platform picked by podman and run on its oldest processor; a
second registry under the same path, each pulled under its own signatures; latest kept at the
newest release; and a registry that fails to serve a manifest stopping the publication with
nothing signed."""
import base64
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import urllib.error
import zlib

import pytest

import components
import documents
from facts import (CONTAINER_RUNS, COSIGN, NAME, OWNER_READS, PROVENANCE, SAMPLE, SAMPLE_LINE,
                   VERSION, emulator, platforms, with_another_version)
from images import (PATH, catalogue, cosign, index_and_manifests, manifest_of,
                    publisher as publisher_of, push_unsigned, put_manifest, served)

ROWS = [row for row in platforms() if row["oci"] != "-"]


@pytest.fixture(scope="module")
def registry(work):
    with components.registry(work / "registry") as address:
        yield address


@pytest.fixture(scope="module")
def second_registry(work):
    with components.registry(work / "registry-2") as address:
        yield address


@pytest.fixture(scope="module")
def publisher(work, release):
    with publisher_of(work, release) as publisher:
        yield publisher


@pytest.fixture(scope="module")
def other_key(work, forger):
    """Another key than the release's, its secret and public halves as files."""
    (work / "other.asc").write_text(forger.gpg("--armor", "--export-secret-keys"))
    (work / "other.gpg").write_bytes(forger.gpg("--export", text=False))
    return forger


@pytest.fixture(scope="module")
def other_sigstore_key(work):
    """Another sigstore key than the release's: its private half, passphrase and public half."""
    folder = work / "other-sigstore"
    folder.mkdir()
    (folder / "passphrase").write_text("another passphrase")
    components.run([COSIGN, "generate-key-pair", "--output-key-prefix", "other"], cwd=folder,
                   env={**os.environ, "COSIGN_PASSWORD": "another passphrase"})
    return folder / "other.key", folder / "passphrase", folder / "other.pub"


@pytest.fixture(scope="module")
def first_run(publisher, registry):
    """The first run of publishing, before its signatures are served: what it said, and what
    the registry held after it."""
    publisher.lay()
    status, said = publisher.publish(f"{registry}/{PATH}")
    return status, said, catalogue(registry)


@pytest.fixture(scope="module")
def published(publisher, registry, first_run):
    """The release published to the registry, signed with the release keys, its gpg signatures
    served, as the maintainers publish it: the script runs again once they are served. What the
    second run said, and the served signatures."""
    shutil.copytree(publisher.sigstore, publisher.served, dirs_exist_ok=True)
    status, said = publisher.publish(f"{registry}/{PATH}")
    assert status == 0, said
    return said, publisher.served


class Podman:
    """podman as root with storage and configuration of the tests' own, and runc with the limits
    that this machine's container sandbox allows."""

    def __init__(self, folder):
        self.folder = folder
        self.home = folder / "home"
        (self.home / ".config" / "containers" / "registries.d").mkdir(parents=True)
        (folder / "registries.conf").write_text("")
        self.policy_file = folder / "policy.json"

    def __call__(self, *arguments):
        return components.run_through_files(
            ["podman", "--root", self.folder / "storage", "--runroot", self.folder / "run",
             "--storage-driver", "vfs", "--cgroup-manager=cgroupfs", "--runtime", "runc",
             *arguments],
            env={**os.environ, "HOME": str(self.home),
                 "CONTAINERS_REGISTRIES_CONF": str(self.folder / "registries.conf")})

    def lookaside(self, address, sigstore):
        """Where podman finds the signatures of the registry's prefixdb/: the registry's folder
        under sigstore, as the documents name the signatures' address."""
        (self.home / ".config" / "containers" / "registries.d" /
         f"{NAME}-{address.replace(':', '-')}.yaml").write_text(
            f"docker:\n  {address}/prefixdb:\n    lookaside: file://{sigstore}/{address}\n")

    def policy(self, keyring, address):
        """A policy that requires the key of the keyring given for the registry's prefixdb/."""
        self.policy_file.write_text(json.dumps({
            "default": [{"type": "insecureAcceptAnything"}],
            "transports": {"docker": {f"{address}/prefixdb": [
                {"type": "signedBy", "keyType": "GPGKeys", "keyPath": str(keyring)}]}}}))

    def pull(self, reference, *options):
        """Pulls with the policy as it stands, into empty storage."""
        self("rmi", "--all", "--force")
        return self("pull", "--quiet", "--tls-verify=false", "--signature-policy",
                    self.policy_file, *options, reference)


@pytest.fixture(scope="module")
def podman():
    # A folder of its own, whose path is short: podman takes a runroot of 50 characters at most.
    with components.folder("podman") as folder:
        podman = Podman(folder)
        try:
            yield podman
        finally:
            podman("image", "unmount", "--all")
            podman("rmi", "--all", "--force")


ARCHIVE = f"dist/{NAME}-{VERSION}-oci.tar"
DIGEST_FILE = f"dist/{NAME}-{VERSION}-oci.digest"


def remove(project, work, name):
    (project / name).unlink()


def append(project, work, name):
    with open(project / name, "ab") as file:
        file.write(b"x")


def changed_provenance(project, work):
    path = project / "dist" / PROVENANCE
    path.write_text(with_another_version(path.read_text()))


def traversing_index(project, work):
    """An unsigned release whose index lists, as a manifest's digest, a path that leads out of
    any folder to work/traversed; the archive, its digest and SHA256SUMS made to agree."""
    dist = project / "dist"
    (dist / "SHA256SUMS.asc").unlink()
    digest = (project / DIGEST_FILE).read_text().strip()
    with tarfile.open(project / ARCHIVE) as archive:
        members = [(member, archive.extractfile(member).read() if member.isfile() else None)
                   for member in archive.getmembers()]
    index = json.loads(dict((member.name, data) for member, data in members)[
        f"blobs/sha256/{digest.removeprefix('sha256:')}"])
    index["manifests"][0]["digest"] = "sha256:" + "../" * 16 + str(work / "traversed")[1:]
    data = json.dumps(index).encode()
    hexadecimal = hashlib.sha256(data).hexdigest()
    with tarfile.open(project / ARCHIVE, "w") as archive:
        for member, content in members:
            archive.addfile(member, io.BytesIO(content) if content is not None else None)
        member = tarfile.TarInfo(f"blobs/sha256/{hexadecimal}")
        member.size = len(data)
        archive.addfile(member, io.BytesIO(data))
    (project / DIGEST_FILE).write_text(f"sha256:{hexadecimal}\n")
    sums = [line for line in (dist / "SHA256SUMS").read_text().splitlines()
            if not line.endswith((ARCHIVE.removeprefix("dist/"), DIGEST_FILE.removeprefix("dist/")))]
    for name in (ARCHIVE, DIGEST_FILE):
        sums.append(f"{hashlib.sha256((project / name).read_bytes()).hexdigest()}  "
                    f"{name.removeprefix('dist/')}")
    (dist / "SHA256SUMS").write_text("\n".join(sums) + "\n")


UNSIGNED = {"PREFIXDB_SIGNING_KEY": "", "PREFIXDB_SIGSTORE_KEY": ""}


# What publishing must refuse: the image named ({repository} stands for the registry's), how dist/
# is changed, the variables given ({other} and {other_sigstore} for other keys, {auth} for a
# credentials file that names a helper that is not installed), and the words of the refusal.
@pytest.mark.parametrize("image, change, variables, words", [
    pytest.param("{repository}:1.0", None, {}, "has a tag", id="a tag"),
    pytest.param("{repository}@sha256:" + "0" * 64, None, {}, "names a digest", id="a digest"),
    pytest.param("{registry}/Prefixdb/" + NAME, None, {}, "upper-case letters",
                 id="upper-case letters"),
    pytest.param("prefixdb/" + NAME, None, {}, "names no registry host", id="no host"),
    pytest.param(NAME, None, {}, "names no registry host", id="no host at all"),
    pytest.param("registry.example.org/" + NAME, None, {}, "for a registry on this machine alone",
                 id="TLS off for another host"),
    pytest.param("{repository}", None, {"PREFIXDB_IMAGE_LATEST": "sometimes"},
                 "PREFIXDB_IMAGE_LATEST is newer or always", id="an unknown rule for latest"),
    pytest.param("{repository}", lambda project, work: remove(project, work, ARCHIVE), {},
                 "holds no container image", id="no archive"),
    pytest.param("{repository}", lambda project, work: (project / ARCHIVE).rename(
        project / f"dist/{NAME}-9.9.9-oci.tar"), {},
        f"holds {NAME}-9.9.9-oci.tar, not the image of version {VERSION}", id="another version"),
    pytest.param("{repository}", lambda project, work: append(project, work, ARCHIVE), {},
                 "does not match dist/SHA256SUMS",
                 id="an archive that SHA256SUMS does not vouch for"),
    pytest.param("{repository}", None, {"PREFIXDB_SIGNING_KEY": ""},
                 "PREFIXDB_SIGNING_KEY names no key", id="a signed release and no key"),
    pytest.param("{repository}", None, {"PREFIXDB_SIGNING_KEY": "{other}",
                                        "PREFIXDB_SIGNING_PASSPHRASE_FILE": os.devnull},
                 "is not the release's", id="another key"),
    pytest.param("{repository}", None, {"PREFIXDB_SIGSTORE_KEY": ""},
                 "PREFIXDB_SIGSTORE_KEY names no sigstore key",
                 id="a signed release and no sigstore key"),
    pytest.param("{repository}", None, {"PREFIXDB_SIGSTORE_KEY": "{other_sigstore}",
                                        "PREFIXDB_SIGSTORE_PASSPHRASE_FILE": "{other_passphrase}"},
                 f"is not the release's, whose public half is dist/{NAME}.pub",
                 id="another sigstore key"),
    pytest.param("{repository}", changed_provenance, {},
                 f"is no provenance of this release signed with the key of dist/{NAME}.pub",
                 id="a provenance whose statement was changed"),
    pytest.param("{repository}", None, {"PREFIXDB_DOWNLOAD_URL": ""},
                 "PREFIXDB_DOWNLOAD_URL names no address", id="no address for the signatures"),
    pytest.param("{repository}", lambda project, work: remove(project, work, "dist/SHA256SUMS.asc"),
                 {}, "the release in dist/ is unsigned", id="an unsigned release and a key"),
    pytest.param("{repository}", traversing_index, UNSIGNED, "which is no SHA-256 digest",
                 id="an index that lists a path as a digest"),
    pytest.param("{repository}", None, {"REGISTRY_AUTH_FILE": "{auth}"},
                 "cannot tell which image {repository}:latest names: nothing is pushed",
                 id="a credential helper that is not installed"),
])
def test_publishing_refuses_bad_input_for_its_reason_and_pushes_nothing(
        publisher, registry, other_key, other_sigstore_key, work, image, change, variables, words):
    auth = work / "auth.json"
    auth.write_text(json.dumps({"credHelpers": {registry: "prefixdb-no-such-helper"}}))
    before = catalogue(registry)
    publisher.lay()
    if change:
        change(publisher.project, work)
    put = {"repository": f"{registry}/{PATH}", "registry": registry, "other": work / "other.asc",
           "other_sigstore": other_sigstore_key[0], "other_passphrase": other_sigstore_key[1],
           "auth": auth}
    status, said = publisher.publish(
        image.format(**put), **{name: value.format(**put) for name, value in variables.items()})
    assert status != 0
    assert words.format(**put) in said, said
    assert not publisher.sigstore.exists()
    assert not (work / "traversed").exists()
    assert catalogue(registry) == before


def test_publishing_to_a_registry_that_cannot_be_reached_fails_in_skopeos_words(publisher):
    publisher.lay()
    status, said = publisher.publish(f"127.0.0.1:{components.free_port()}/{PATH}")
    assert status != 0
    assert "connection refused" in said


def test_publishing_signs_first_and_pushes_nothing_until_the_signatures_are_served(
        first_run, registry, publisher):
    status, said, held = first_run
    assert status != 0
    assert re.search(r"they are not served yet \(http://127\.0\.0\.1:[0-9]+/sigstore/"
                     + re.escape(f"{registry}/{PATH}@sha256=") + r"[0-9a-f]{64}/signature-[12] "
                     r"is not one of them\): add " + re.escape(f"dist/sigstore/{registry}/"), said), said
    assert "nothing is pushed" in said
    assert held == {}
    assert len(list((publisher.sigstore / registry).rglob("signature-*"))) == 2 * (len(ROWS) + 1)


def test_publishing_pushes_both_tags_as_the_signed_digest_and_signs_them(
        published, registry, release):
    said, sigstore = published
    digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
    assert re.search(rf"^signed by {release.fingerprint}: {VERSION} latest,", said, re.M), said
    assert re.search(r"^signed in the registry with the sigstore key", said, re.M), said
    assert "latest new, at " + VERSION in said
    for tag in (VERSION, "latest"):
        assert served(f"{registry}/{PATH}:{tag}") == digest
    # Two signatures, one for each tag, of the index and of each platform's manifest, in a
    # folder of the registry's own; the second run kept those of the first, which are served.
    assert [path.name for path in sigstore.iterdir()] == [registry]
    assert len(list(sigstore.rglob("signature-*"))) == 2 * (len(ROWS) + 1)
    assert "they are not served yet" not in said


def test_cosign_verifies_each_tag_and_each_digest_with_the_release_key(
        published, registry, release):
    digest, manifests = index_and_manifests(release)
    image = f"{registry}/{PATH}"
    for reference, signed in [(f"{image}:{VERSION}", digest), (f"{image}:latest", digest),
                              (f"{image}@{digest}", digest),
                              *((f"{image}@{manifest}", manifest) for manifest in manifests.values())]:
        done = cosign("verify", "--key", release.path / f"{NAME}.pub", reference)
        assert done.returncode == 0, f"{reference}: {done.stderr}"
        claims = json.loads(done.stdout)
        assert [claim["critical"]["image"]["docker-manifest-digest"] for claim in claims] == \
            [signed], reference
        assert claims[0]["critical"]["identity"]["docker-reference"] == image


def attested(done):
    """The statement of the one attestation that cosign verify-attestation verified."""
    assert done.returncode == 0, done.stderr
    envelopes = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    assert len(envelopes) == 1, done.stdout
    return json.loads(base64.b64decode(envelopes[0]["payload"]))


def test_cosign_verifies_the_provenance_and_each_platforms_bill_of_materials(
        published, registry, release):
    digest, manifests = index_and_manifests(release)
    image = f"{registry}/{PATH}"
    key = release.path / f"{NAME}.pub"
    envelope = json.loads((release.path / f"{NAME}-{VERSION}.intoto.jsonl").read_text())
    predicate = json.loads(base64.b64decode(envelope["payload"]))["predicate"]
    statement = attested(cosign("verify-attestation", "--key", key, "--type", "slsaprovenance1",
                                f"{image}:{VERSION}"))
    assert statement["predicateType"] == "https://slsa.dev/provenance/v1"
    assert statement["subject"][0]["digest"] == {"sha256": digest.removeprefix("sha256:")}
    assert statement["predicate"] == predicate
    names = {row["oci"]: row["name"] for row in ROWS}
    for platform, manifest in manifests.items():
        statement = attested(cosign("verify-attestation", "--key", key, "--type", "cyclonedx",
                                    f"{image}@{manifest}"))
        assert statement["subject"][0]["digest"] == {"sha256": manifest.removeprefix("sha256:")}
        bom = json.loads((release.path /
                          f"{NAME}-{VERSION}-{names[platform]}-linux.cdx.json").read_text())
        assert statement["predicate"] == bom, platform


def test_the_documented_cosign_commands_verify_the_image_as_they_stand(
        published, registry, release, scratch):
    for name in (f"{NAME}.pub", f"{NAME}-{VERSION}-oci.digest"):
        shutil.copy(release.path / name, scratch)
    # The registry here is plain HTTP, which cosign is told.
    done = subprocess.run(["sh", "-e", "-c", documents.block(
        "cosign-verify", assign={"IMAGE": f"{registry}/{PATH}"},
        put={"cosign ": f"{COSIGN} ", "--insecure-ignore-tlog":
             "--insecure-ignore-tlog --allow-http-registry --allow-insecure-registry"})],
        cwd=scratch, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert attested(subprocess.CompletedProcess([], 0, (scratch / "provenance.json").read_text(),
                                                ""))["predicateType"] == \
        "https://slsa.dev/provenance/v1"


def signature_of_another_manifest(registry, release, folder):
    """The image under another path, whose index carries a signature of one of its manifests:
    a signature by the key, of another payload."""
    digest, manifests = index_and_manifests(release)
    push_unsigned(release, f"{registry}/prefixdb/changed:{VERSION}")
    signed = json.loads(manifest_of(registry, PATH, f"sha256-{digest.removeprefix('sha256:')}.sig"))
    other = json.loads(manifest_of(registry, PATH, "sha256-" + next(iter(
        manifests.values())).removeprefix("sha256:") + ".sig"))
    annotation = "dev.cosignproject.cosign/signature"
    signed["layers"][0]["annotations"][annotation] = other["layers"][0]["annotations"][annotation]
    put_manifest(registry, PATH, "prefixdb/changed",
                 f"sha256-{digest.removeprefix('sha256:')}.sig", json.dumps(signed).encode())
    return "verify", [], f"{registry}/prefixdb/changed:{VERSION}"


def another_manifests_attestation(registry, release, folder):
    """The image under another path, one platform's manifest carrying the attestation of
    another's bill of materials."""
    _, manifests = index_and_manifests(release)
    first, second = list(manifests.values())[:2]
    push_unsigned(release, f"{registry}/prefixdb/swapped:{VERSION}")
    put_manifest(registry, PATH, "prefixdb/swapped", f"sha256-{second.removeprefix('sha256:')}.att",
                 manifest_of(registry, PATH, f"sha256-{first.removeprefix('sha256:')}.att"))
    return "verify-attestation", ["--type", "cyclonedx"], f"{registry}/prefixdb/swapped@{second}"


# What cosign must refuse with the release's key, or with another, and its reason.
@pytest.mark.parametrize("forge, key, reason", [
    pytest.param(lambda registry, release, folder: (
        "verify", [], f"{registry}/{PATH}:{VERSION}"), "other",
        "no matching signatures: invalid signature when validating ASN.1 encoded signature",
        id="the signed tag, with another key"),
    pytest.param(lambda registry, release, folder: (
        push_unsigned(release, f"{registry}/prefixdb/unsigned:{VERSION}"),
        ("verify", [], f"{registry}/prefixdb/unsigned:{VERSION}"))[1], "release",
        "no signatures found", id="the image pushed without signatures"),
    pytest.param(signature_of_another_manifest, "release",
                 "no matching signatures: invalid signature when validating ASN.1 encoded signature",
                 id="a signature of another payload"),
    pytest.param(lambda registry, release, folder: (
        "verify-attestation", ["--type", "spdxjson"], f"{registry}/{PATH}:{VERSION}"), "release",
        "none of the attestations matched the predicate type: spdxjson",
        id="an attestation of another type"),
    pytest.param(another_manifests_attestation, "release",
                 "no matching attestations: no matching subject digest found",
                 id="an attestation of another subject"),
])
def test_cosign_refuses_what_no_signature_of_the_key_covers_for_its_reason(
        published, registry, release, other_sigstore_key, work, forge, key, reason):
    command, options, reference = forge(registry, release, work)
    public = release.path / f"{NAME}.pub" if key == "release" else other_sigstore_key[2]
    done = cosign(command, "--key", public, *options, reference)
    assert done.returncode != 0
    assert reason in done.stderr, done.stderr
    assert done.stdout == ""


@pytest.mark.parametrize("tag", [VERSION, "latest"])
def test_podman_pulls_each_tag_under_a_policy_that_requires_the_release_key(
        podman, published, registry, release, tag):
    podman.lookaside(registry, published[1])
    podman.policy(release.path / f"{NAME}.gpg", registry)
    done = podman.pull(f"{registry}/{PATH}:{tag}")
    assert done.returncode == 0, done.stderr


def unsigned_tag(registry, release, sigstore, other_key, folder):
    """The same image under a tag that no signature names, pushed without a key."""
    push_unsigned(release, f"{registry}/{PATH}:unsigned")
    return f"{registry}/{PATH}:unsigned", release.path / f"{NAME}.gpg", sigstore


def another_key_in_the_policy(registry, release, sigstore, other_key, folder):
    return f"{registry}/{PATH}:{VERSION}", folder / "other.gpg", sigstore


def changed_claim(signature):
    """A signature whose claim names another digest: one digit of it changed, the packets left
    whole. gpg compresses the signed message (one compressed packet, of raw deflate), so it is
    unpacked first, and the changed message is left uncompressed, which gpg reads as well; a byte
    changed in the compressed stream itself would leave, by where it falls, a bad signature, none
    that gpgme can read, or none at all."""
    assert signature[:2] == b"\xa3\x01", "a compressed packet of raw deflate, as gpg writes"
    message = zlib.decompressobj(-15).decompress(signature[2:])
    at = message.index(b'"docker-manifest-digest":"sha256:') + 33
    return message[:at] + (b"1" if message[at:at + 1] != b"1" else b"2") + message[at + 1:]


def changed_signatures(registry, release, sigstore, other_key, folder):
    """The claim of each signature that names the version's tag changed: podman checks those of
    the manifest that it pulls for its platform."""
    changed = folder / "changed-sigstore"
    shutil.rmtree(changed, ignore_errors=True)
    shutil.copytree(sigstore, changed)
    for signature in changed.rglob("signature-1"):
        signature.write_bytes(changed_claim(signature.read_bytes()))
    return f"{registry}/{PATH}:{VERSION}", release.path / f"{NAME}.gpg", changed


# What podman must refuse, and the reason it must give, as a pattern: "None of the signatures were
# accepted" for each, and then what it found of each signature. The unsigned tag names the same
# image, whose signatures name the other tags; with another key in the policy, gpgme finds no
# public key (GPG_ERR_NO_PUBKEY, 9) for the release key's signature; a changed signature is a bad
# one (GPG_ERR_BAD_SIGNATURE, 8, from gpgme's own source, 7) of the key whose id it names, the
# last 16 digits of the fingerprint.
@pytest.mark.parametrize("forge, reason", [
    pytest.param(unsigned_tag, r"Signature for identity {registry}/" + re.escape(
        f"{PATH}:{VERSION}") + " is not accepted", id="an unsigned tag of the same image"),
    pytest.param(another_key_in_the_policy, r'Invalid GPG signature: gpgme\.Signature\{Summary:128, '
                 r'Fingerprint:"{release}", Status:gpgme\.Error\{err:0x9\}',
                 id="the signed tag, with another key in the policy"),
    pytest.param(changed_signatures, r'Invalid GPG signature: gpgme\.Signature\{Summary:4, '
                 r'Fingerprint:"{key_id}", Status:gpgme\.Error\{err:0x7000008\}',
                 id="the signed tag, the claim of each of its signatures changed"),
])
def test_podman_refuses_an_image_without_a_good_signature_by_the_key_for_its_reason(
        podman, published, registry, release, other_key, work, forge, reason):
    reference, keyring, sigstore = forge(registry, release, published[1], other_key, work)
    podman.lookaside(registry, sigstore)
    podman.policy(keyring, registry)
    done = podman.pull(reference)
    assert done.returncode != 0
    assert "Source image rejected: None of the signatures were accepted, reasons: " in done.stderr
    # The pattern is filled in by replace, as gpgme's reasons hold braces of their own.
    pattern = (reason.replace("{registry}", re.escape(registry))
               .replace("{release}", release.fingerprint)
               .replace("{key_id}", release.fingerprint[-16:]))
    assert re.search(pattern, done.stderr), done.stderr
    assert podman("images", "--quiet").stdout == ""


@pytest.fixture(scope="module")
def pulled(podman, published, registry, release):
    podman.lookaside(registry, published[1])
    podman.policy(release.path / f"{NAME}.gpg", registry)
    done = podman.pull(f"{registry}/{PATH}:{VERSION}")
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.fixture(scope="module")
def run_folders(work):
    """The folders that users run the image in: the sample, and one whose database only its
    owner, user 1000, may read (not root, whose id reads anything in a container)."""
    files = work / "files"
    files.mkdir(mode=0o755)
    shutil.copy(SAMPLE, files)
    (files / "prefixes.db").chmod(0o644)
    private = work / "private"
    private.mkdir(mode=0o755)
    shutil.copy(SAMPLE, private)
    os.chown(private / "prefixes.db", 1000, 1000)
    (private / "prefixes.db").chmod(0o600)
    return {"files": files, "private": private}


@pytest.mark.parametrize("case", CONTAINER_RUNS + [OWNER_READS], ids=lambda case: case["what"])
def test_podman_as_root_runs_the_image_as_users_run_it(podman, pulled, run_folders, case):
    done = podman("run", "--rm", "--network", "none", "--ulimit", "nofile=1024:1024",
                  "--ulimit", "nproc=1024:1024", *case["options"], "-v",
                  f"{run_folders[case['folder']]}:/data:ro", pulled, *case["arguments"])
    assert (done.returncode, done.stdout, done.stderr) == \
        (case["status"], case["out"], case["err"])


@pytest.mark.parametrize("row", ROWS, ids=lambda row: row["oci"])
def test_podman_picks_each_platform_whose_executable_runs_on_its_oldest_processor(
        podman, published, registry, release, row):
    podman.lookaside(registry, published[1])
    podman.policy(release.path / f"{NAME}.gpg", registry)
    done = podman.pull(f"{registry}/{PATH}:{VERSION}", "--platform", row["oci"])
    assert done.returncode == 0, done.stderr
    image = done.stdout.strip()
    root = podman("image", "mount", image).stdout.strip()
    try:
        executable = f"{root}/usr/bin/{NAME}"
        folder = f"{NAME}-{VERSION}-{row['name']}-linux"
        with tarfile.open(release.path / f"{folder}.tar.gz") as archive:
            assert open(executable, "rb").read() == \
                archive.extractfile(f"{folder}/{NAME}").read()
        assert components.run([*emulator(row), executable, str(SAMPLE)]) == SAMPLE_LINE + "\n"
    finally:
        podman("image", "unmount", image)


def signatures_of(sigstore, address):
    return {str(path): path.read_bytes() for path in (sigstore / address).rglob("*")
            if path.is_file()}


@pytest.fixture(scope="module")
def second_published(publisher, published, registry, second_registry):
    """The release published to the second registry too, from the same dist/: the signatures of
    the first registry as they were before, and what publishing said."""
    before = signatures_of(publisher.served, registry)
    status, said = publisher.publish_and_serve(f"{second_registry}/{PATH}")
    assert status == 0, said
    return before


def test_a_second_registry_under_the_same_path_keeps_its_own_signatures(
        publisher, second_published, registry, second_registry, podman, release):
    assert signatures_of(publisher.served, registry) == second_published
    assert sorted(path.name for path in publisher.served.iterdir()) == \
        sorted([registry, second_registry])
    for address in (registry, second_registry):
        podman.lookaside(address, publisher.served)
        podman.policy(release.path / f"{NAME}.gpg", address)
        for tag in (VERSION, "latest"):
            done = podman.pull(f"{address}/{PATH}:{tag}")
            assert done.returncode == 0, f"{address} {tag}: {done.stderr}"


def test_a_registry_that_fails_to_serve_a_manifest_stops_the_publication_before_any_tag(
        publisher, second_published, second_registry, release, work):
    # The registry's storage loses the right to read one platform's manifest, which it still
    # finds there when the image is pushed again.
    digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
    with tarfile.open(release.path / f"{NAME}-{VERSION}-oci.tar") as archive:
        index = json.load(archive.extractfile(f"blobs/sha256/{digest.removeprefix('sha256:')}"))
    manifest = index["manifests"][0]["digest"]
    hexadecimal = manifest.removeprefix("sha256:")
    blob = (work / "registry-2" / "storage" / "docker" / "registry" / "v2" / "blobs" / "sha256" /
            hexadecimal[:2] / hexadecimal / "data")
    as_registry = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    components.run([*as_registry, "chmod", "000", str(blob)])
    before = catalogue(second_registry)
    try:
        publisher.lay()
        status, said = publisher.publish_and_serve(f"{second_registry}/{PATH}")
    finally:
        components.run([*as_registry, "chmod", "644", str(blob)])
    assert status != 0
    assert (f"does not serve the manifest {manifest} of {second_registry}/{PATH}: "
            "no tag is pushed") in said
    assert not re.search(r"^(pushed|signed in the registry)", said, re.M)
    assert catalogue(second_registry) == before


def test_a_failure_after_the_version_tag_leaves_latest_as_it_was_says_so_and_a_run_again_finishes(
        publisher, release, work, podman):
    # The registry's storage refuses to write the tag latest: its folder is root's.
    with components.registry(work / "registry-3") as address:
        tags = (work / "registry-3" / "storage" / "docker" / "registry" / "v2" / "repositories" /
                PATH / "_manifests" / "tags")
        tags.mkdir(parents=True)
        for each in [tags, *tags.parents][:7]:
            os.chown(each, 65534, 65534)
        (tags / "latest").mkdir(mode=0o755)
        publisher.lay()
        status, said = publisher.publish_and_serve(f"{address}/{PATH}")
        assert status != 0
        digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
        assert f"pushed {address}/{PATH}:{VERSION}, signed, as the index {digest}" in said, said
        assert (f"cannot push {address}/{PATH}:latest, which stays as it was; run this again "
                "to push it") in said
        assert served(f"{address}/{PATH}:{VERSION}") == digest
        with pytest.raises(urllib.error.HTTPError):
            manifest_of(address, PATH, "latest")
        # The tag that was pushed is signed, both ways.
        done = cosign("verify", "--key", release.path / f"{NAME}.pub",
                      f"{address}/{PATH}:{VERSION}")
        assert done.returncode == 0, done.stderr
        podman.lookaside(address, publisher.served)
        podman.policy(release.path / f"{NAME}.gpg", address)
        done = podman.pull(f"{address}/{PATH}:{VERSION}")
        assert done.returncode == 0, done.stderr
        # Once the registry takes it, a run again finishes: latest, signed.
        os.chown(tags / "latest", 65534, 65534)
        status, said = publisher.publish_and_serve(f"{address}/{PATH}")
        assert status == 0, said
        assert served(f"{address}/{PATH}:latest") == digest
        assert podman.pull(f"{address}/{PATH}:latest").returncode == 0


def test_two_releases_published_one_after_the_other_both_verify_and_latest_stays_newest(
        publisher, published, registry, release, upgrade_release, podman):
    repository = f"{registry}/{PATH}"
    digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
    newer = upgrade_release.version
    newer_digest = (upgrade_release.path / f"{NAME}-{newer}-oci.digest").read_text().strip()
    publisher.lay(upgrade_release)
    status, said = publisher.publish_and_serve(repository, PREFIXDB_RELEASE_VERSION=newer)
    assert status == 0, said
    assert f"latest moved from {VERSION} to {newer}" in said
    assert served(f"{repository}:latest") == newer_digest
    publisher.lay()
    status, said = publisher.publish_and_serve(repository)
    assert status == 0, said
    assert f"latest stays at {newer} ({newer_digest}), which is not older than {VERSION}" in said
    assert served(f"{repository}:latest") == newer_digest
    assert served(f"{repository}:{VERSION}") == digest
    assert re.search(rf"^signed by {release.fingerprint}: {VERSION},", said, re.M)
    signatures = (publisher.served / registry / f"{PATH}@sha256={digest.removeprefix('sha256:')}")
    assert sorted(path.name for path in signatures.iterdir()) == ["signature-1", "signature-2"]
    # Every release's signatures are served still, and each verifies, gpg's and sigstore's.
    podman.lookaside(registry, publisher.served)
    podman.policy(release.path / f"{NAME}.gpg", registry)
    for tag in (VERSION, newer, "latest"):
        assert podman.pull(f"{repository}:{tag}").returncode == 0, tag
        done = cosign("verify", "--key", release.path / f"{NAME}.pub", f"{repository}:{tag}")
        assert done.returncode == 0, f"{tag}: {done.stderr}"
    publisher.lay()
    status, said = publisher.publish_and_serve(repository, PREFIXDB_IMAGE_LATEST="always")
    assert status == 0, said
    assert served(f"{repository}:latest") == digest
    assert podman.pull(f"{repository}:latest").returncode == 0
