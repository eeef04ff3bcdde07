#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Writes the release's container image: an OCI image layout in a tar, with one image index whose
reference name is the version and a manifest for each Linux architecture.

    oci_image.py --out TAR --digest-file FILE --version V --revision COMMIT --time EPOCH
                 --description TEXT [--source URL] --licence-file LICENSE
                 --row PLATFORM EXECUTABLE NOTICES BOM LICENCES ...

Each --row is one image: its OCI platform (linux/arm/v6), the release executable, that
executable's THIRD-PARTY-NOTICES and CycloneDX bill of materials, and the file that holds the SPDX
expression of what it holds. The image has one layer and nothing else in it: the executable as
/usr/bin/prefixdb-version, the licence, notices and bill of materials in
/usr/share/doc/prefixdb-version/, an empty /data and their parent folders. It runs as user
65534 in /data, since the tool only reads.

Every byte follows from the inputs: the times are EPOCH, owners 0:0, modes fixed, entries sorted
and gzip given no name or time, so that two releases of one commit make the same archive and the
same index digest. That digest, sha256:..., goes into --digest-file, which the release signs
through SHA256SUMS; a user can then pull by digest with any client.
"""
import argparse
import gzip
import hashlib
import io
import json
import pathlib
import tarfile
import time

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


def add(archive, name, epoch, data=None, mode=0o644):
    """Adds a file (data given) or a folder (data None) with fixed owner, time and mode."""
    entry = tarfile.TarInfo(name)
    entry.mtime = epoch
    entry.uid = entry.gid = 0
    entry.uname = entry.gname = "root"
    if data is None:
        entry.type = tarfile.DIRTYPE
        entry.mode = 0o755
        archive.addfile(entry)
    else:
        entry.size = len(data)
        entry.mode = mode
        archive.addfile(entry, io.BytesIO(data))


def tar_of(entries, epoch):
    """A tar of (name, data, mode) entries, data None for a folder, in the order given."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data, mode in entries:
            add(archive, name, epoch, data, mode)
    return buffer.getvalue()


def layer_of(row, licence, epoch):
    platform, executable, notices, bom, _ = row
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
    parser.add_argument("--row", nargs=5, action="append", required=True,
                        metavar=("PLATFORM", "EXECUTABLE", "NOTICES", "BOM", "LICENCES"))
    arguments = parser.parse_args()
    epoch = arguments.time
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    licence = pathlib.Path(arguments.licence_file).read_bytes()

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
        every_licence.update(licences.split(" AND "))
        layer = layer_of(row, licence, epoch)
        compressed = gzip.compress(layer, compresslevel=9, mtime=0)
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
        for blob in (compressed, config, manifest):
            blobs[digest_of(blob)] = blob
        manifests.append(descriptor(MANIFEST, manifest, platform=platform))
    index = encode({
        "schemaVersion": 2,
        "mediaType": INDEX,
        "manifests": manifests,
        "annotations": labels(" AND ".join(sorted(every_licence))),
    })
    blobs[digest_of(index)] = index
    layout = encode({
        "schemaVersion": 2,
        "mediaType": INDEX,
        "manifests": [descriptor(INDEX, index, annotations={
            "org.opencontainers.image.ref.name": arguments.version})],
    })
    entries = [("blobs/", None, 0o755), ("blobs/sha256/", None, 0o755)]
    entries += [("blobs/sha256/" + digest.split(":")[1], blob, 0o644)
                for digest, blob in sorted(blobs.items())]
    entries += [("index.json", layout, 0o644),
                ("oci-layout", encode({"imageLayoutVersion": "1.0.0"}), 0o644)]
    pathlib.Path(arguments.out).write_bytes(tar_of(entries, epoch))
    pathlib.Path(arguments.digest_file).write_text(digest_of(index) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
