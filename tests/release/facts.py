# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the release's tests know of the project: the facts that it keeps in one place (the name,
the version, the platform table, the commit), read from there; and what users must get of the
executables, written here, apart from the code that makes them, so that a wrong row of the
platform table or a packager that goes astray shows in the tests."""
import base64
import csv
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# SPDX licence expressions are split as the release joins them, by the one splitter of them.
sys.path.insert(0, str(ROOT / "packaging"))
import reproducible  # noqa: E402

licences = reproducible.licences
NAME = "prefixdb-version"
# The version is set once, in the project() call of CMakeLists.txt.
VERSION = re.search(r"^    VERSION ([0-9.]+)$", (ROOT / "CMakeLists.txt").read_text(),
                    re.M).group(1)
# Wine's loader, as the windows-test preset names it.
WINE = pathlib.Path(re.search(r'"CMAKE_CROSSCOMPILING_EMULATOR": "(/[^"]*/wine64)"',
                              (ROOT / "CMakePresets.json").read_text()).group(1))
# cosign, which checks the sigstore signatures: the executable that PREFIXDB_COSIGN names, as for
# the release, or cosign on PATH.
COSIGN = os.environ.get("PREFIXDB_COSIGN") or shutil.which("cosign") or "cosign"
# The release's provenance, and the same with its statement changed (another version), the
# signature left as it was: what a forger who changed the statement would hand out.
PROVENANCE = f"{NAME}-{VERSION}.intoto.jsonl"


def with_another_version(envelope):
    envelope = json.loads(envelope)
    statement = base64.b64decode(envelope["payload"])
    assert f'"version":"{VERSION}"'.encode() in statement
    envelope["payload"] = base64.b64encode(statement.replace(
        f'"version":"{VERSION}"'.encode(), b'"version":"9.9.9"')).decode()
    return json.dumps(envelope) + "\n"


# What every executable prints of the sample database.
SAMPLE = ROOT / "sample" / "prefixes.db"
SAMPLE_LINE = "3 1 2026"

# How the image runs, whatever runs it: each case's folder at /data (files, where everyone may read
# the sample; private, where only its owner, user 1000, may), the options of the run, the tool's
# arguments, and the status, standard output and standard error that it must give. The case that
# differs by client (the owner's file, with the options that make the owner's id the tool's)
# each client's tests add.
USAGE = (f"/usr/bin/{NAME}: Print the version of an areacode database\n\n"
         f"Usage: \t/usr/bin/{NAME} file ...\n")
CONTAINER_RUNS = [
    {"what": "the sample", "folder": "files", "options": [], "arguments": ["prefixes.db"],
     "status": 0, "out": SAMPLE_LINE + "\n", "err": ""},
    {"what": "a missing file", "folder": "files", "options": [], "arguments": ["missing.db"],
     "status": 2, "out": "", "err": "Cannot open input file: No such file or directory\n"},
    {"what": "no argument", "folder": "files", "options": [], "arguments": [], "status": 1,
     "out": USAGE, "err": ""},
    {"what": "a file that only its owner may read", "folder": "private", "options": [],
     "arguments": ["prefixes.db"], "status": 2, "out": "",
     "err": "Cannot open input file: Permission denied\n"},
]
# The case that differs by client where the ids in a container are the machine's own (Docker, and
# podman as root): --user of the file's owner reads it.
OWNER_READS = {"what": "that file, with --user 1000:1000, its owner", "folder": "private",
               "options": ["--user", "1000:1000"], "arguments": ["prefixes.db"], "status": 0,
               "out": SAMPLE_LINE + "\n", "err": ""}

# What readelf -hA says of the executable of each static row, by the row's name.
ELF = {
    "x86_64": ["Class: ELF64", "Data: 2's complement, little endian",
               "Machine: Advanced Micro Devices X86-64"],
    "aarch64": ["Class: ELF64", "Data: 2's complement, little endian", "Machine: AArch64"],
    "armhf": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: ARM",
              "Tag_CPU_arch: v6", "Tag_FP_arch: VFPv2", "Tag_ABI_VFP_args: VFP registers"],
    "armel": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: ARM",
              "Tag_CPU_arch: v5TE"],
    "i686": ["Class: ELF32", "Data: 2's complement, little endian", "Machine: Intel 80386"],
    "ppc64le": ["Class: ELF64", "Data: 2's complement, little endian", "Machine: PowerPC64"],
    "riscv64": ["Class: ELF64", "Data: 2's complement, little endian", "Machine: RISC-V",
                "Flags: 0x5, RVC, double-float ABI"],
    "s390x": ["Class: ELF64", "Data: 2's complement, big endian", "Machine: IBM S/390"],
}


def platforms(kind="static"):
    """The rows of the platform table of the kind given, each a dict by column."""
    lines = [line for line in (ROOT / "packaging" / "platforms.tsv").read_text().splitlines()
             if line and not line.startswith("#")]
    return [row for row in csv.DictReader(lines, delimiter="\t") if row["kind"] == kind]


def emulator(row):
    """The command, as words, that runs an executable of the row on its oldest processor."""
    words = row["emulator"].split()
    if words[0].startswith("scripts/"):
        words[0] = str(ROOT / words[0])
    else:
        words[0] = shutil.which(words[0]) or words[0]
    return words


def commit_time():
    """The time of the commit checked out, in seconds: every time in a release is this one."""
    return int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


def readelf(path, *options):
    """The lines that readelf prints of an executable, each with its spaces made one."""
    said = subprocess.run(["readelf", *options, str(path)], capture_output=True, text=True,
                          check=True).stdout
    return [re.sub(r":\s+", ": ", line.strip()) for line in said.splitlines()]
