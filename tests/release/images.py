# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the tests of the container image share: publishing as the maintainers publish, and what a
registry holds and serves."""
import contextlib
import hashlib
import json
import os
import shutil
import subprocess
import tarfile
import urllib.request

import components
from facts import COSIGN, NAME, ROOT, VERSION

# The image's path in the registries of the tests.
PATH = f"prefixdb/{NAME}"


class Publisher:
    """packaging/publish-image.sh, run from a copy of the project whose dist/ holds the image's
    files of a release, or a changed form of them, so that the release stays as it was made; the
    gpg signatures served from the folder served/sigstore by a web server here at url, as the
    maintainers serve them."""

    def __init__(self, folder, release, url):
        self.project, self.release, self.url = folder / "project", release, url
        self.served = folder / "served" / "sigstore"
        self.served.mkdir(parents=True, exist_ok=True)
        self.project.mkdir()
        for part in ("CMakeLists.txt", "CMakePresets.json", "scripts", "packaging"):
            source = ROOT / part
            if source.is_dir():
                shutil.copytree(source, self.project / part)
            else:
                shutil.copy(source, self.project / part)
        self.sigstore = self.project / "dist" / "sigstore"

    def lay(self, release=None):
        """dist/ of the copy: the image's files of the release given (by default the one under
        test), and no signatures of an earlier publication."""
        release = release or self.release
        dist = self.project / "dist"
        shutil.rmtree(dist, ignore_errors=True)
        dist.mkdir()
        for name in ("SHA256SUMS", "SHA256SUMS.asc", f"{NAME}.gpg", f"{NAME}.asc", f"{NAME}.pub",
                     f"{NAME}-{release.version}.intoto.jsonl",
                     f"{NAME}-{release.version}-oci.tar", f"{NAME}-{release.version}-oci.digest"):
            shutil.copy(release.path / name, dist)
        for bom in release.path.glob(f"{NAME}-{release.version}-*-linux.cdx.json"):
            shutil.copy(bom, dist)

    def publish(self, image, **variables):
        """One run of the script for a registry here."""
        done = subprocess.run(["bash", "packaging/publish-image.sh", image], cwd=self.project,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, "PREFIXDB_IMAGE_TLS_VERIFY": "false",
                                   "PREFIXDB_DOWNLOAD_URL": self.url, **variables})
        return done.returncode, done.stdout + done.stderr

    def publish_and_serve(self, image, **variables):
        """Publishes as the maintainers do: where the script stops for signatures that are not
        served yet, they are added to what is served, and it runs again. What both runs said."""
        status, said = self.publish(image, **variables)
        if status != 0 and "they are not served yet" in said:
            shutil.copytree(self.sigstore, self.served, dirs_exist_ok=True)
            status, again = self.publish(image, **variables)
            said += again
        return status, said


@contextlib.contextmanager
def publisher(folder, release):
    """A Publisher whose signatures are served by a web server here."""
    (folder / "served").mkdir(mode=0o755)
    with components.web_server(folder / "served", folder / "served.log") as url:
        yield Publisher(folder, release, url)


def catalogue(address):
    """The repositories and tags that a registry holds."""
    def get(path):
        with urllib.request.urlopen(f"http://{address}/v2/{path}") as answer:
            return json.load(answer)
    return {repository: sorted(get(f"{repository}/tags/list")["tags"] or [])
            for repository in get("_catalog")["repositories"] or []}


def served(reference):
    """The digest that a registry serves for a reference."""
    raw = components.run(["skopeo", "inspect", "--raw", "--tls-verify=false",
                          f"docker://{reference}"], text=False,
                         env={**os.environ, "CONTAINERS_REGISTRIES_CONF": os.devnull})
    return "sha256:" + hashlib.sha256(raw).hexdigest()


def push_unsigned(release, reference):
    """The release's image pushed to reference without a key, its digests as they are."""
    components.run(["skopeo", "copy", "--quiet", "--all", "--preserve-digests",
                    "--dest-tls-verify=false",
                    f"oci-archive:{release.path}/{NAME}-{VERSION}-oci.tar:{VERSION}",
                    f"docker://{reference}"],
                   env={**os.environ, "CONTAINERS_REGISTRIES_CONF": os.devnull})


def manifest_of(address, repository, reference):
    """The raw manifest that a registry serves for repository:reference, OCI's or Docker's."""
    request = urllib.request.Request(
        f"http://{address}/v2/{repository}/manifests/{reference}", headers={"Accept": ", ".join([
            "application/vnd.oci.image.manifest.v1+json",
            "application/vnd.oci.image.index.v1+json",
            "application/vnd.docker.distribution.manifest.v2+json"])})
    with urllib.request.urlopen(request) as answer:
        return answer.read()


def put_manifest(address, source, repository, tag, manifest):
    """Puts the manifest given (bytes) under repository:tag, its blobs mounted from the repository
    source of the same registry, where they lie."""
    document = json.loads(manifest)
    for blob in [document["config"], *document.get("layers", [])]:
        request = urllib.request.Request(
            f"http://{address}/v2/{repository}/blobs/uploads/?mount={blob['digest']}&from={source}",
            method="POST")
        with urllib.request.urlopen(request) as answer:
            assert answer.status == 201, f"{blob['digest']} not mounted: {answer.status}"
    request = urllib.request.Request(
        f"http://{address}/v2/{repository}/manifests/{tag}", data=manifest, method="PUT",
        headers={"Content-Type": document["mediaType"]})
    with urllib.request.urlopen(request) as answer:
        assert answer.status == 201


def cosign(*arguments):
    """cosign, as users run it against a registry here: plain HTTP, no transparency log, by
    key."""
    command, *rest = arguments
    return subprocess.run([COSIGN, command, "--allow-http-registry", "--allow-insecure-registry",
                           "--insecure-ignore-tlog", *rest], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def index_and_manifests(release):
    """The digests of the release's index and of each platform's manifest, by platform."""
    digest = (release.path / f"{NAME}-{VERSION}-oci.digest").read_text().strip()
    with tarfile.open(release.path / f"{NAME}-{VERSION}-oci.tar") as archive:
        index = json.load(archive.extractfile(f"blobs/sha256/{digest.removeprefix('sha256:')}"))
    return digest, {"/".join(filter(None, (entry["platform"]["os"],
                                           entry["platform"]["architecture"],
                                           entry["platform"].get("variant")))): entry["digest"]
                    for entry in index["manifests"]}
