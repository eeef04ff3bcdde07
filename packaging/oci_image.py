#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Writes the release's container image: an OCI image layout in a tar, with one image index whose
reference name is the version and a manifest for each Linux architecture; and for each
architecture an archive of its image alone, which docker load and podman load take.

    oci_image.py --out TAR --digest-file FILE --version V --revision COMMIT --time EPOCH
                 --description TEXT [--source URL] --licence-file LICENSE
                 --row PLATFORM EXECUTABLE NOTICES BOM LICENCES ARCHIVE ...

Each --row is one image: its OCI platform (linux/arm/v6), the release executable, that
executable's THIRD-PARTY-NOTICES and CycloneDX bill of materials, the file that holds the SPDX
expression of what it holds, and the archive of that image alone to write. The image has one
layer and nothing else in it: the executable as /usr/bin/prefixdb-version, the licence, notices
and bill of materials in /usr/share/doc/prefixdb-version/, an empty /data and their parent
folders. It runs as user 65534 in /data, since the tool only reads.

Both kinds of archive name the image prefixdb-version:VERSION for the clients that load them:
index.json gives containerd's name annotation beside the OCI reference name, which podman and
Docker's containerd store read; an archive of one image also holds the manifest.json of docker
save, which Docker's own image store reads, as it cannot load an index of several platforms.

Every byte follows from the inputs (packaging/reproducible.py), so that two releases of one
commit make the same archives and the same index digest. That digest, sha256:..., goes into
--digest-file, which the release signs through SHA256SUMS; a user can then pull by digest with
any client.
"""
import argparse
import hashlib
import json
import pathlib
import time

from reproducible import expression, gzip_of, licences as licences_of, tar_of

NAME = "prefixdb-version"
INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
DOC = f"usr/share/doc/{NAME}"


def encode(document):
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode() + b"\n"


def digest_of(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def descriptor(media_type, data, **more):
    return {"mediaType": media_type, "digest": digest_of(data), "size": len(data), **more}


def layer_of(row, licence, epoch):
    _, executable, notices, bom, _, _ = row
    files = {
        "usr/bin/" + NAME: (pathlib.Path(executable).read_bytes(), 0o755),
        f"{DOC}/LICENSE": (licence, 0o644),
        f"{DOC}/THIRD-PARTY-NOTICES": (pathlib.Path(notices).read_bytes(), 0o644),
        f"{DOC}/{pathlib.Path(bom).name}": (pathlib.Path(bom).read_bytes(), 0o644),
    }
    folders = {"data/"}
    for path in files:
        parts = path.split("/")[:-1]
        folders.update("/".join(parts[:i]) + "/" for i in range(1, len(parts) + 1))
    entries = [(folder, None, 0o755) for folder in folders]
    entries += [(path, data, mode) for path, (data, mode) in files.items()]
    return tar_of(sorted(entries, key=lambda entry: entry[0]), epoch)


def platform_of(text):
    system, architecture, *variant = text.split("/")
    platform = {"architecture": architecture, "os": system}
    if variant:
        platform["variant"] = variant[0]
    return platform


def blob_path(digest):
    return "blobs/sha256/" + digest.split(":")[1]


def layout_of(blobs, top, epoch, docker=None):
    """An OCI image layout in a tar: the blobs given, and index.json naming the one descriptor
    top; with docker, a manifest.json of docker save as well."""
    entries = [("blobs/", None, 0o755), ("blobs/sha256/", None, 0o755)]
    entries += [(blob_path(digest), blob, 0o644) for digest, blob in sorted(blobs.items())]
    entries.append(("index.json", encode({"schemaVersion": 2, "mediaType": INDEX,
                                          "manifests": [top]}), 0o644))
    if docker is not None:
        entries.append(("manifest.json", encode([docker]), 0o644))
    entries.append(("oci-layout", encode({"imageLayoutVersion": "1.0.0"}), 0o644))
    return tar_of(entries, epoch)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--digest-file", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", required=True)
    parser.add_argument("--time", type=int, required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--source", default="")
    parser.add_argument("--licence-file", required=True)
    parser.add_argument("--row", nargs=6, action="append", required=True,
                        metavar=("PLATFORM", "EXECUTABLE", "NOTICES", "BOM", "LICENCES",
                                 "ARCHIVE"))
    arguments = parser.parse_args()
    epoch = arguments.time
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    licence = pathlib.Path(arguments.licence_file).read_bytes()
    tag = f"{NAME}:{arguments.version}"
    names = {"io.containerd.image.name": f"docker.io/library/{tag}",
             "org.opencontainers.image.ref.name": arguments.version}

    def labels(licences):
        facts = {
            "org.opencontainers.image.title": NAME,
            "org.opencontainers.image.description": arguments.description,
            "org.opencontainers.image.version": arguments.version,
            "org.opencontainers.image.revision": arguments.revision,
            "org.opencontainers.image.created": created,
            "org.opencontainers.image.licenses": licences,
        }
        if arguments.source:
            facts["org.opencontainers.image.source"] = arguments.source
        return facts

    blobs = {}
    manifests = []
    every_licence = set()
    for row in arguments.row:
        licences = pathlib.Path(row[4]).read_text(encoding="utf-8").strip()
        every_licence.update(licences_of(licences))
        layer = layer_of(row, licence, epoch)
        compressed = gzip_of(layer)
        platform = platform_of(row[0])
        config = encode({
            "created": created,
            **platform,
            "config": {
                "User": "65534:65534",
                "Env": ["PATH=/usr/bin"],
                "Entrypoint": [f"/usr/bin/{NAME}"],
                "WorkingDir": "/data",
                "Labels": labels(licences),
            },
            "rootfs": {"type": "layers", "diff_ids": [digest_of(layer)]},
            "history": [{"created": created, "created_by": "packaging/release.sh",
                         "comment": f"{NAME} {arguments.version} for {row[0]}"}],
        })
        manifest = encode({
            "schemaVersion": 2,
            "mediaType": MANIFEST,
            "config": descriptor(CONFIG, config),
            "layers": [descriptor(LAYER, compressed)],
            "annotations": labels(licences),
        })
        own = {digest_of(blob): blob for blob in (compressed, config, manifest)}
        blobs.update(own)
        manifests.append(descriptor(MANIFEST, manifest, platform=platform))
        docker = {"Config": blob_path(digest_of(config)), "RepoTags": [tag],
                  "Layers": [blob_path(digest_of(compressed))]}
        pathlib.Path(row[5]).write_bytes(layout_of(
            own, descriptor(MANIFEST, manifest, platform=platform, annotations=names), epoch,
            docker))
    index = encode({
        "schemaVersion": 2,
        "mediaType": INDEX,
        "manifests": manifests,
        "annotations": labels(expression(sorted(every_licence))),
    })
    blobs[digest_of(index)] = index
    pathlib.Path(arguments.out).write_bytes(
        layout_of(blobs, descriptor(INDEX, index, annotations=names), epoch))
    pathlib.Path(arguments.digest_file).write_text(digest_of(index) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
