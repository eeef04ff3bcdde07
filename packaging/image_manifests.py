# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The image index of an OCI image archive and the manifests that it lists, as a registry serves
them once the archive is pushed with its digests preserved:

    image_manifests.py ARCHIVE DIGEST FOLDER

writes the index whose digest is DIGEST, and each manifest that it lists, into FOLDER, each in a
file named by the hexadecimal digits of its digest, and prints a line for each manifest, DIGEST
OS/ARCHITECTURE[/VARIANT]. A digest is used in a file name only once it is sha256: and 64
hexadecimal digits, and a file is written only once its bytes have that digest."""
import hashlib
import json
import pathlib
import re
import sys
import tarfile

DIGEST = re.compile(r"sha256:[0-9a-f]{64}")


def blob(archive, digest):
    if not isinstance(digest, str) or not DIGEST.fullmatch(digest):
        sys.exit(f"the image lists {digest!r}, which is no SHA-256 digest")
    hexadecimal = digest.removeprefix("sha256:")
    try:
        data = archive.extractfile(f"blobs/sha256/{hexadecimal}").read()
    except (KeyError, AttributeError):
        sys.exit(f"the archive holds no blob {digest}")
    if hashlib.sha256(data).hexdigest() != hexadecimal:
        sys.exit(f"the archive's blob {digest} has another digest")
    return hexadecimal, data


def main(path, digest, folder):
    folder = pathlib.Path(folder)
    with tarfile.open(path) as archive:
        hexadecimal, data = blob(archive, digest)
        (folder / hexadecimal).write_bytes(data)
        listed = json.loads(data).get("manifests") or []
        if not listed:
            sys.exit(f"the index {digest} lists no manifest")
        for entry in listed:
            hexadecimal, data = blob(archive, entry.get("digest"))
            (folder / hexadecimal).write_bytes(data)
            platform = entry.get("platform") or {}
            print(entry["digest"], "/".join(part for part in (
                platform.get("os"), platform.get("architecture"), platform.get("variant"))
                if part))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
