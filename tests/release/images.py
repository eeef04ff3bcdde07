# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the tests of the container image share: publishing as the maintainers publish, and what a
registry holds and serves."""
import hashlib
import json
import os
import shutil
import subprocess
import urllib.request

import components
from facts import NAME, ROOT, VERSION

# The image's path in the registries of the tests.
PATH = f"prefixdb/{NAME}"


class Publisher:
    """packaging/publish-image.sh, run from a copy of the project whose dist/ holds the image's
    files of a release, or a changed form of them, so that the release stays as it was made."""

    def __init__(self, folder, release):
        self.project, self.release = folder / "project", release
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
        for name in ("SHA256SUMS", "SHA256SUMS.asc", f"{NAME}.gpg", f"{NAME}.asc",
                     f"{NAME}-{release.version}-oci.tar", f"{NAME}-{release.version}-oci.digest"):
            shutil.copy(release.path / name, dist)

    def publish(self, image, **variables):
        """Publishes to a registry here, as the maintainers do."""
        done = subprocess.run(["bash", "packaging/publish-image.sh", image], cwd=self.project,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, "PREFIXDB_IMAGE_TLS_VERIFY": "false",
                                   **variables})
        return done.returncode, done.stdout + done.stderr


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
