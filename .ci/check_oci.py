#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Checks the container image of a release, as an archive, before any registry sees it.

    check_oci.py DIST

- The archive is an OCI image layout: oci-layout, index.json naming one image index by the
  version, and blobs whose names are their digests, every one of them used.
- The index has a manifest for each static row of the platform table, with that row's platform,
  and dist/prefixdb-version-VERSION-oci.digest names its digest.
- Each image has one layer holding exactly the executable, the licence, the notices and the bill
  of materials of its row, /data and their parent folders, owned by 0:0 at the commit's time. The
  executable is that of the row's release archive, byte for byte, and its ELF header says what
  the platform says; the bill of materials and notices are the archive's too.
- Each config runs the tool as user 65534 in /data, is dated at the commit, and carries the labels
  that the manifest and the index carry as annotations, the licences those of the row's .rpm.
- index.json names the image prefixdb-version:VERSION for containerd and podman as well.
- Each platform's archive of its image alone holds exactly that platform's manifest, config and
  layer, as the index has them, an index.json that names it as the whole archive's does, and the
  manifest.json of docker save that tags it prefixdb-version:VERSION; its entries owned and dated
  like the whole archive's.

It prints, for each platform, a line: PLATFORM CONFIG-DIGEST ARCH, for the image tests that follow.
"""
import csv
import gzip
import hashlib
import io
import json
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "packaging"))
from reproducible import expression, licences as licences_of  # noqa: E402
NAME = "prefixdb-version"
DOC = f"usr/share/doc/{NAME}"
# What readelf -hA says of an executable for each platform. This is the check's own knowledge of
# the platforms, apart from the platform table, so that a wrong row there shows here.
ELF = {
    "linux/amd64": ["Class: ELF64", "Data: 2's complement, little endian",
                    "Machine: Advanced Micro Devices X86-64"],
    "linux/arm64": ["Class: ELF64", "Data: 2's complement, little endian", "Machine: AArch64"],
    "linux/arm/v6": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: ARM",
                     "Tag_CPU_arch: v6", "Tag_ABI_VFP_args: VFP registers"],
    "linux/arm/v5": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: ARM",
                     "Tag_CPU_arch: v5TE"],
    "linux/386": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: Intel 80386"],
    "linux/ppc64le": ["Class: ELF64", "Data: 2's complement, little endian",
                      "Machine: PowerPC64"],
    "linux/riscv64": ["Class: ELF64", "Data: 2's complement, little endian", "Machine: RISC-V"],
    "linux/s390x": ["Class: ELF64", "Data: 2's complement, big endian", "Machine: IBM S/390"],
}
problems = []


def check(condition, message):
    if not condition:
        problems.append(message)
    return condition


def static_rows():
    lines = [line for line in (ROOT / "packaging" / "platforms.tsv").read_text().splitlines()
             if line and not line.startswith("#")]
    return [row for row in csv.DictReader(lines, delimiter="\t")
            if row["kind"] == "static" and row["oci"] != "-"]


def git(*arguments):
    return subprocess.run(["git", "-C", str(ROOT), *arguments], capture_output=True, text=True,
                          check=True).stdout.strip()


def release_file(dist, folder, member):
    """A member of a Linux release archive, FOLDER/MEMBER in dist/FOLDER.tar.gz."""
    with tarfile.open(dist / f"{folder}.tar.gz") as archive:
        return archive.extractfile(f"{folder}/{member}").read()


def elf_facts(executable):
    with tempfile.NamedTemporaryFile() as file:
        file.write(executable)
        file.flush()
        said = subprocess.run(["readelf", "-hA", file.name], capture_output=True, text=True,
                              check=True).stdout
    return {re.sub(r":\s+", ": ", line.strip()) for line in said.splitlines()}


def layout_files(path, epoch):
    """The files of an image archive, each of whose entries must be root's, dated at the commit."""
    with tarfile.open(path) as archive:
        members = archive.getmembers()
        files = {m.name: archive.extractfile(m).read() for m in members if m.isfile()}
    for member in members:
        check(member.uid == 0 and member.gid == 0 and member.mtime == epoch,
              f"{path.name}: {member.name} is owned by {member.uid}:{member.gid}, dated "
              f"{member.mtime}")
    check(json.loads(files.get("oci-layout", b"{}")) == {"imageLayoutVersion": "1.0.0"},
          f"{path.name}: oci-layout")
    return files


def check_alone(path, descriptor, manifest, blobs, names, epoch, tag):
    """The archive of one platform's image alone, against that image in the whole archive."""
    files = layout_files(path, epoch)
    own = [descriptor["digest"], manifest["config"]["digest"], manifest["layers"][0]["digest"]]
    wanted = {"blobs/sha256/" + digest.removeprefix("sha256:") for digest in own}
    held = {name for name in files if name.startswith("blobs/")}
    check(held == wanted, f"{path.name} holds the blobs {sorted(held)}, not {sorted(wanted)}")
    check(all(files[name] == blobs.get(name) for name in held & wanted),
          f"{path.name}: a blob differs from the whole archive's")
    check(json.loads(files.get("index.json", b"{}")).get("manifests") ==
          [{**descriptor, "annotations": names}], f"{path.name}: index.json names another image")
    config, layer = (f"blobs/sha256/{digest.removeprefix('sha256:')}" for digest in own[1:])
    check(json.loads(files.get("manifest.json", b"[]")) == [
        {"Config": config, "RepoTags": [tag], "Layers": [layer]}],
        f"{path.name}: manifest.json says {files.get('manifest.json')}")


def main():
    dist = pathlib.Path(sys.argv[1])
    version = re.search(r"^    VERSION ([0-9.]+)$", (ROOT / "CMakeLists.txt").read_text(),
                        re.M).group(1)
    epoch = int(git("log", "-1", "--format=%ct"))
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    files = layout_files(dist / f"{NAME}-{version}-oci.tar", epoch)
    used = set()

    def blob(descriptor, media_type):
        digest = descriptor["digest"]
        data = files.get("blobs/sha256/" + digest.removeprefix("sha256:"))
        check(data is not None, f"no blob {digest}")
        check(descriptor["mediaType"] == media_type, f"{digest} is a {descriptor['mediaType']}")
        check(data is not None and "sha256:" + hashlib.sha256(data).hexdigest() == digest
              and len(data) == descriptor["size"], f"the blob {digest} has another digest or size")
        used.add("blobs/sha256/" + digest.removeprefix("sha256:"))
        return data or b"{}"

    layout = json.loads(files["index.json"])
    check(len(layout["manifests"]) == 1, "index.json names more than one image")
    top = layout["manifests"][0]
    names = {"io.containerd.image.name": f"docker.io/library/{NAME}:{version}",
             "org.opencontainers.image.ref.name": version}
    check(top.get("annotations") == names, f"index.json names the index {top.get('annotations')}")
    index = json.loads(blob(top, "application/vnd.oci.image.index.v1+json"))
    signed = (dist / f"{NAME}-{version}-oci.digest").read_text()
    check(signed == top["digest"] + "\n", f"the digest file says {signed!r}, the index is "
          f"{top['digest']}")
    sums = (dist / "SHA256SUMS").read_text()
    for name in (f"{NAME}-{version}-oci.tar", f"{NAME}-{version}-oci.digest"):
        check(f"  {name}\n" in sums, f"SHA256SUMS does not name {name}")

    rows = static_rows()
    platforms = [m.get("platform", {}) for m in index["manifests"]]
    wanted = [row["oci"] for row in rows]
    held = ["/".join([p.get("os", ""), p.get("architecture", "")]
                     + ([p["variant"]] if "variant" in p else [])) for p in platforms]
    check(held == wanted, f"the index's platforms are {held}, the platform table's {wanted}")
    every_licence = set()
    base = {
        "org.opencontainers.image.title": NAME,
        "org.opencontainers.image.version": version,
        "org.opencontainers.image.revision": git("rev-parse", "HEAD"),
        "org.opencontainers.image.created": created,
    }
    for row, descriptor in zip(rows, index["manifests"]):
        platform = row["oci"]
        folder = f"{NAME}-{version}-{row['name']}-linux"
        manifest = json.loads(blob(descriptor, "application/vnd.oci.image.manifest.v1+json"))
        config = json.loads(blob(manifest["config"], "application/vnd.oci.image.config.v1+json"))
        check(len(manifest["layers"]) == 1, f"{platform}: {len(manifest['layers'])} layers")
        compressed = blob(manifest["layers"][0], "application/vnd.oci.image.layer.v1.tar+gzip")
        layer = gzip.decompress(compressed)
        check(config["rootfs"] == {"type": "layers", "diff_ids": [
            "sha256:" + hashlib.sha256(layer).hexdigest()]}, f"{platform}: rootfs {config['rootfs']}")

        # The layer: exactly these entries, with these modes, owners and times.
        bom = f"{NAME}-{version}-{row['name']}-linux.cdx.json"
        expected = {
            "data/": 0o755, "usr/": 0o755, "usr/bin/": 0o755, "usr/share/": 0o755,
            "usr/share/doc/": 0o755, f"{DOC}/": 0o755, f"usr/bin/{NAME}": 0o755,
            f"{DOC}/LICENSE": 0o644, f"{DOC}/THIRD-PARTY-NOTICES": 0o644, f"{DOC}/{bom}": 0o644,
        }
        with tarfile.open(fileobj=io.BytesIO(layer)) as contents:
            entries = contents.getmembers()
            held = {e.name + ("/" if e.isdir() else ""): e.mode for e in entries}
            check(held == expected, f"{platform}: the layer holds {sorted(held.items())}")
            for entry in entries:
                check(entry.uid == 0 and entry.gid == 0 and entry.mtime == epoch
                      and (entry.isdir() or entry.isfile()),
                      f"{platform}: {entry.name} is owned by {entry.uid}:{entry.gid}, dated "
                      f"{entry.mtime}, of type {entry.type}")
            layer_files = {e.name: contents.extractfile(e).read() for e in entries if e.isfile()}
        executable = layer_files.get(f"usr/bin/{NAME}", b"")
        check(executable == release_file(dist, folder, NAME),
              f"{platform}: the executable is not that of {folder}.tar.gz")
        for name, member in (("LICENSE", "LICENSE"), ("THIRD-PARTY-NOTICES", "THIRD-PARTY-NOTICES"),
                             (bom, bom)):
            check(layer_files.get(f"{DOC}/{name}") == release_file(dist, folder, member),
                  f"{platform}: {name} is not that of {folder}.tar.gz")
        facts = elf_facts(executable)
        missing = [fact for fact in ELF[platform] if fact not in facts]
        check(not missing, f"{platform}: readelf does not say {missing}")

        # The config and the annotations.
        os_name, architecture, *variant = platform.split("/")
        check((config.get("os"), config.get("architecture"), config.get("variant")) ==
              (os_name, architecture, variant[0] if variant else None),
              f"{platform}: the config says {config.get('os')}/{config.get('architecture')}/"
              f"{config.get('variant')}")
        check(descriptor["platform"] == {k: v for k, v in (("architecture", architecture),
              ("os", os_name), ("variant", variant[0] if variant else None)) if v},
              f"{platform}: the index says {descriptor['platform']}")
        run = config["config"]
        check(run.get("Entrypoint") == [f"/usr/bin/{NAME}"] and run.get("Cmd") is None
              and run.get("User") == "65534:65534" and run.get("WorkingDir") == "/data",
              f"{platform}: the config runs {run}")
        check(config.get("created") == created, f"{platform}: created {config.get('created')}")
        check([h.get("created") for h in config.get("history", [])] == [created],
              f"{platform}: history {config.get('history')}")
        labels = run.get("Labels", {})
        licences = labels.get("org.opencontainers.image.licenses", "")
        every_licence.update(licences_of(licences))
        check({k: labels.get(k) for k in base} == base, f"{platform}: labels {labels}")
        # The licences: MIT and those of every library that the bill of materials names, and
        # where there is an .rpm, the very expression of its License.
        inside = {"MIT"}
        for component in json.loads(release_file(dist, folder, bom))["components"]:
            inside.update(licences_of(component["licenses"][0]["expression"]))
        check(set(licences_of(licences)) == inside,
              f"{platform}: licences {licences}, the bill of materials {sorted(inside)}")
        if row["rpm"] != "-":
            rpm = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}",
                                  str(dist / f"{NAME}-{version}-1.{row['rpm']}.rpm")],
                                 capture_output=True, text=True, check=True).stdout
            check(licences == rpm, f"{platform}: licences {licences}, the .rpm's {rpm}")
        check(labels.get("org.opencontainers.image.description", "").startswith("Print the "),
              f"{platform}: description {labels.get('org.opencontainers.image.description')}")
        check(manifest.get("annotations") == labels, f"{platform}: the manifest's annotations "
              f"are not the config's labels")
        check_alone(dist / f"{NAME}-{version}-{row['name']}-image.tar", descriptor, manifest,
                    {name: files[name] for name in files if name.startswith("blobs/")}, names,
                    epoch, f"{NAME}:{version}")
        print(platform, manifest["config"]["digest"], row["name"])

    check(index.get("annotations", {}) == {
        **{k: v for k, v in labels.items() if k != "org.opencontainers.image.licenses"},
        "org.opencontainers.image.licenses": expression(sorted(every_licence))},
        f"the index's annotations are {index.get('annotations')}")
    unused = {name for name in files if name.startswith("blobs/")} - used
    check(not unused, f"the archive holds blobs that nothing names: {sorted(unused)}")
    if problems:
        sys.exit("check_oci.py: " + "\ncheck_oci.py: ".join(problems))


if __name__ == "__main__":
    main()
