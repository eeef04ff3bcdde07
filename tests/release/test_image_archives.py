# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The container image of the release as archives, before any registry sees them: an OCI image
layout whose one index names an image for every architecture that has an OCI platform, each one
layer holding exactly the archive's executable and its documents, run as user 65534 in /data and
labelled with what it is; the digest that the release signs; and each architecture's image alone
in an archive that docker load takes."""
import gzip
import hashlib
import io
import json
import subprocess
import tarfile
import tempfile
import time

import pytest

from facts import ELF, NAME, ROOT, VERSION, commit_time, licences, platforms, readelf

ROWS = [row for row in platforms() if row["oci"] != "-"]
DOC = f"usr/share/doc/{NAME}"
INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
# The names that the archives give the image, for containerd, podman and Docker.
NAMES = {"io.containerd.image.name": f"docker.io/library/{NAME}:{VERSION}",
         "org.opencontainers.image.ref.name": VERSION}


def row_id(row):
    return row["oci"]


def blob_name(digest):
    return "blobs/sha256/" + digest.removeprefix("sha256:")


def layout(path):
    """The files of an image archive, and its entries."""
    with tarfile.open(path) as archive:
        entries = archive.getmembers()
        return {m.name: archive.extractfile(m).read() for m in entries if m.isfile()}, entries


class Image:
    """The whole archive: its files, its index and each platform's manifest, config and layer."""

    def __init__(self, release):
        self.path = release.path / f"{NAME}-{VERSION}-oci.tar"
        self.files, self.entries = layout(self.path)
        self.top = json.loads(self.files["index.json"])["manifests"]
        self.used = set()
        self.index = json.loads(self.blob(self.top[0], INDEX))

    def blob(self, descriptor, media_type):
        """The blob that a descriptor names, which must have its media type, digest and size."""
        data = self.files[blob_name(descriptor["digest"])]
        assert descriptor["mediaType"] == media_type
        assert "sha256:" + hashlib.sha256(data).hexdigest() == descriptor["digest"]
        assert len(data) == descriptor["size"]
        self.used.add(blob_name(descriptor["digest"]))
        return data

    def of(self, row):
        """The descriptor, manifest, config and uncompressed layer of a row's image."""
        descriptor = self.index["manifests"][ROWS.index(row)]
        manifest = json.loads(self.blob(descriptor, MANIFEST))
        config = json.loads(self.blob(manifest["config"], CONFIG))
        layer = gzip.decompress(self.blob(manifest["layers"][0], LAYER))
        return descriptor, manifest, config, layer


@pytest.fixture(scope="module")
def image(release):
    return Image(release)


def release_file(release, row, member):
    folder = f"{NAME}-{VERSION}-{row['name']}-linux"
    with tarfile.open(release.path / f"{folder}.tar.gz") as archive:
        return archive.extractfile(f"{folder}/{member}").read()


def test_the_archive_is_an_oci_layout_of_one_index_named_by_the_version(image):
    assert json.loads(image.files["oci-layout"]) == {"imageLayoutVersion": "1.0.0"}
    assert len(image.top) == 1
    assert image.top[0]["annotations"] == NAMES
    assert {(e.uid, e.gid, e.mtime) for e in image.entries} == {(0, 0, commit_time())}


def test_the_digest_file_names_the_index_and_sha256sums_vouches_for_both(release, image):
    digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text()
    assert digest == image.top[0]["digest"] + "\n"
    sums = (release.path / "SHA256SUMS").read_text()
    for name in (f"{NAME}-{VERSION}-oci.tar", f"{NAME}-{VERSION}-oci.digest"):
        assert f"  {name}\n" in sums


def test_the_index_has_an_image_for_every_platform_in_order(image):
    held = []
    for manifest in image.index["manifests"]:
        platform = manifest["platform"]
        held.append("/".join([platform["os"], platform["architecture"],
                              *([platform["variant"]] if "variant" in platform else [])]))
    assert held == [row["oci"] for row in ROWS]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_image_is_one_layer_of_the_archives_executable_and_documents(release, image, row):
    _, manifest, config, layer = image.of(row)
    assert len(manifest["layers"]) == 1
    assert config["rootfs"] == {"type": "layers",
                                "diff_ids": ["sha256:" + hashlib.sha256(layer).hexdigest()]}
    bom = f"{NAME}-{VERSION}-{row['name']}-linux.cdx.json"
    expected = {"data/": 0o755, "usr/": 0o755, "usr/bin/": 0o755, "usr/share/": 0o755,
                "usr/share/doc/": 0o755, f"{DOC}/": 0o755, f"usr/bin/{NAME}": 0o755,
                f"{DOC}/LICENSE": 0o644, f"{DOC}/THIRD-PARTY-NOTICES": 0o644,
                f"{DOC}/{bom}": 0o644}
    with tarfile.open(fileobj=io.BytesIO(layer)) as contents:
        entries = contents.getmembers()
        files = {e.name: contents.extractfile(e).read() for e in entries if e.isfile()}
    assert {e.name + ("/" if e.isdir() else ""): e.mode for e in entries} == expected
    assert {(e.uid, e.gid, e.mtime) for e in entries} == {(0, 0, commit_time())}
    for name, member in ((f"usr/bin/{NAME}", NAME), (f"{DOC}/LICENSE", "LICENSE"),
                         (f"{DOC}/THIRD-PARTY-NOTICES", "THIRD-PARTY-NOTICES"),
                         (f"{DOC}/{bom}", bom)):
        assert files[name] == release_file(release, row, member), name
    with tempfile.NamedTemporaryFile() as executable:
        executable.write(files[f"usr/bin/{NAME}"])
        executable.flush()
        facts = set(readelf(executable.name, "-hA"))
    assert [fact for fact in ELF[row["name"]] if fact not in facts] == []


def git(*arguments):
    return subprocess.run(["git", "-C", str(ROOT), *arguments], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_image_runs_the_tool_as_nobody_in_data_and_says_what_it_is(release, image, row):
    descriptor, manifest, config, _ = image.of(row)
    system, architecture, *variant = row["oci"].split("/")
    assert descriptor["platform"] == {"architecture": architecture, "os": system,
                                      **({"variant": variant[0]} if variant else {})}
    assert (config["os"], config["architecture"], config.get("variant")) == \
        (system, architecture, variant[0] if variant else None)
    run = config["config"]
    assert run["Entrypoint"] == [f"/usr/bin/{NAME}"]
    assert run.get("Cmd") is None
    assert (run["User"], run["WorkingDir"]) == ("65534:65534", "/data")
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(commit_time()))
    assert config["created"] == created
    assert [entry["created"] for entry in config["history"]] == [created]
    labels = run["Labels"]
    assert {key: labels.get(key) for key in (
        "org.opencontainers.image.title", "org.opencontainers.image.version",
        "org.opencontainers.image.revision", "org.opencontainers.image.created")} == {
        "org.opencontainers.image.title": NAME,
        "org.opencontainers.image.version": VERSION,
        "org.opencontainers.image.revision": git("rev-parse", "HEAD"),
        "org.opencontainers.image.created": created}
    assert labels["org.opencontainers.image.description"] == \
        "Print the version of dial prefix database files"
    assert manifest["annotations"] == labels


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_images_licences_are_those_of_everything_inside(release, image, row):
    _, _, config, _ = image.of(row)
    said = config["config"]["Labels"]["org.opencontainers.image.licenses"]
    bom = json.loads(release_file(release, row, f"{NAME}-{VERSION}-{row['name']}-linux.cdx.json"))
    inside = {"MIT"} | {part for c in bom["components"]
                        for part in licences(c["licenses"][0]["expression"])}
    assert set(licences(said)) == inside
    if row["rpm"] != "-":
        rpm = release.path / f"{NAME}-{VERSION}-1.{row['rpm']}.rpm"
        assert said == subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}",
                                       str(rpm)], capture_output=True, text=True,
                                      check=True).stdout


def test_the_index_says_what_every_image_says_and_the_licences_of_all(image):
    every, labels = set(), {}
    for row in ROWS:
        labels = image.of(row)[2]["config"]["Labels"]
        every |= set(licences(labels["org.opencontainers.image.licenses"]))
    annotations = dict(image.index["annotations"])
    assert set(licences(annotations.pop("org.opencontainers.image.licenses"))) == every
    assert annotations == {key: value for key, value in labels.items()
                           if key != "org.opencontainers.image.licenses"}


def test_the_archive_holds_no_blob_that_nothing_names(image):
    for row in ROWS:
        image.of(row)
    assert {name for name in image.files if name.startswith("blobs/")} == image.used


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_each_platforms_archive_holds_its_image_alone_tagged_for_docker_load(
        release, image, row):
    descriptor, manifest, _, _ = image.of(row)
    files, entries = layout(release.path / f"{NAME}-{VERSION}-{row['name']}-image.tar")
    assert {(e.uid, e.gid, e.mtime) for e in entries} == {(0, 0, commit_time())}
    assert json.loads(files["oci-layout"]) == {"imageLayoutVersion": "1.0.0"}
    own = [descriptor["digest"], manifest["config"]["digest"], manifest["layers"][0]["digest"]]
    assert sorted(name for name in files if name.startswith("blobs/")) == \
        sorted(blob_name(digest) for digest in own)
    for digest in own:
        assert files[blob_name(digest)] == image.files[blob_name(digest)]
    assert json.loads(files["index.json"])["manifests"] == [{**descriptor, "annotations": NAMES}]
    assert json.loads(files["manifest.json"]) == [
        {"Config": blob_name(own[1]), "RepoTags": [f"{NAME}:{VERSION}"],
         "Layers": [blob_name(own[2])]}]
