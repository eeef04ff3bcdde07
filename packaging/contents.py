# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Says what is inside one executable of the release, from the linker's map of it.

    contents.py --map MAP --executable FILE --name NAME --version VERSION
                  --architecture ARCHITECTURE --system linux|windows --time EPOCH --out FOLDER
                  [--zig ZIG_FOLDER] [--glibc GLIBC_FOLDER] [--project-copyright FILE]

The map (GNU ld's -Map or LLD's) names every input that gave the executable a section; each input
from a toolchain is traced to its library: through Zig's own file names, or through the Debian
package that holds the file (dpkg -S), or the packages file of scripts/s390x-glibc.sh. Symbols
that the C++ library's headers put into the program's own objects (std::__1:: for LLVM's libc++,
std:: for GCC's libstdc++) count as that library too. Versions, notices and licence texts come
from the same toolchain: Zig's headers and files, dpkg and /usr/share/doc. An input it cannot
trace stops it, so that a library entering a build cannot go unnamed.

It writes into FOLDER:
  THIRD-PARTY-NOTICES   the libraries, then each one's notices and licence texts in full
  copyright             the Debian copyright file (copyright-format 1.0): the project, then a
                        stanza and a licence paragraph for each library
  NAME-VERSION-ARCHITECTURE-SYSTEM.cdx.json
                        a CycloneDX 1.6 bill of materials of the executable
  rpm-license           the SPDX expression of everything inside, for the .rpm's License
  rpm-provides          bundled(LIBRARY) = VERSION, one a line
  built-using           the Debian Built-Using field of what the executable holds of Debian's
                        sources under the LGPL (glibc), or nothing
"""
import argparse
import datetime
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import uuid

from reproducible import expression, licences as licences_of

DEBIAN = "Debian"


def fail(message):
    sys.exit(f"contents: {message}")


def read(path):
    try:
        return pathlib.Path(path).read_text(encoding="utf-8")
    except OSError as error:
        fail(f"cannot read {path}: {error.strerror}")


# ---------------------------------------------------------------------------------------------
# The map: which inputs gave the executable a section, and which symbols each defined.


def inputs_of_lld_map(text):
    """LLD: 'VMA LMA Size Align Out/In/Symbol', inputs as 'file:(section)'."""
    inputs, current = {}, None
    for line in text.splitlines():
        match = re.match(r"^\s*[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+ (\s*)(\S.*)$", line)
        if not match:
            continue
        size, indent, what = int(match.group(1), 16), len(match.group(2)), match.group(3)
        if ":(" in what:
            current = what[: what.rindex(":(")]
            if size:
                inputs.setdefault(current, set())
        elif indent >= 16 and current is not None:
            inputs.setdefault(current, set()).add(what)
    return inputs


def inputs_of_gnu_map(text):
    """GNU ld: the memory map, inputs as ' section 0xADDRESS 0xSIZE file', symbols as
    '0xADDRESS name' below them. Discarded sections come before it and are left out."""
    inputs, current = {}, None
    body = text.split("\nLinker script and memory map\n", 1)
    if len(body) != 2:
        fail("the map has no memory map")
    for line in body[1].splitlines():
        section = re.match(r"^ \S*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S.*)$", line)
        if section and not section.group(3).startswith("0x"):
            current = section.group(3).strip()
            if int(section.group(2), 16):
                inputs.setdefault(current, set())
            continue
        symbol = re.match(r"^\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if symbol and current is not None and not symbol.group(2).startswith(("0x", ". =", "PROVIDE")):
            inputs.setdefault(current, set()).add(symbol.group(2).strip())
    return inputs


def archive_of(path):
    """'/x/libc.a(fputs.o)' -> ('/x/libc.a', 'libc.a'); '/x/crt1.o' -> ('/x/crt1.o', 'crt1.o')."""
    file = path.split("(", 1)[0]
    return file, os.path.basename(file)


def is_project(path):
    return not os.path.isabs(archive_of(path)[0])


# ---------------------------------------------------------------------------------------------
# The libraries, as the toolchain that built the executable knows them.


def library(key, **facts):
    return {"key": key, **facts}


def zig_libraries(zig):
    root = pathlib.Path(zig)
    version = subprocess.run([str(root / "zig"), "version"], capture_output=True, text=True,
                             check=True).stdout.strip()
    config = read(root / "lib/libcxx/include/__config")
    found = re.search(r"#\s*define _LIBCPP_VERSION (\d+)", config)
    if not found:
        fail("Zig's libc++ names no _LIBCPP_VERSION")
    number = int(found.group(1))
    llvm = f"{number // 10000}.{number // 100 % 100}.{number % 100}"
    musl = musl_version(root / "lib/libc/include/generic-musl")
    source = f"Zig {version}"
    llvm_licence = "Apache-2.0 WITH LLVM-exception"
    llvm_supplier = {"name": "LLVM Project", "url": ["https://llvm.org"]}

    def llvm_library(key, name, folder, what):
        return library(key, name=name, version=llvm, licence=llvm_licence, supplier=llvm_supplier,
                       purl=f"pkg:generic/llvm/{key}@{llvm}", what=what, source=source,
                       notices=[(f"{source}: {folder}/LICENSE.TXT", root / folder / "LICENSE.TXT")],
                       files=f"zig-{version}/{folder}/*", copyright="LLVM Project contributors")

    return {
        "musl": library("musl", name="musl", version=musl, licence="MIT",
                        supplier={"name": "musl libc", "url": ["https://musl.libc.org"]},
                        purl=f"pkg:generic/musl@{musl}",
                        cpe=f"cpe:2.3:a:musl-libc:musl:{musl}:*:*:*:*:*:*:*",
                        what="the C library", source=source,
                        notices=[(f"{source}: lib/libc/musl/COPYRIGHT",
                                  root / "lib/libc/musl/COPYRIGHT")],
                        files=f"zig-{version}/lib/libc/musl/*",
                        copyright="2005-2020 Rich Felker, et al."),
        "libcxx": llvm_library("libcxx", "libc++", "lib/libcxx",
                               "the C++ library (pieces of its headers)"),
        "libcxxabi": llvm_library("libcxxabi", "libc++abi", "lib/libcxxabi",
                                  "the C++ library's run-time support"),
        "libunwind": llvm_library("libunwind", "libunwind", "lib/libunwind", "stack unwinding"),
        "compiler-rt": library("compiler-rt", name="Zig compiler-rt", version=version,
                               licence="MIT",
                               supplier={"name": "Zig Software Foundation",
                                         "url": ["https://ziglang.org"]},
                               purl=f"pkg:generic/ziglang/compiler-rt@{version}",
                               what="the compiler's run-time routines", source=source,
                               notices=[(f"{source}: LICENSE", root / "LICENSE")],
                               files=f"zig-{version}/lib/compiler_rt/*",
                               copyright="Zig contributors"),
    }


def musl_version(include):
    """Zig ships musl's headers but not its VERSION file; the headers tell 1.2.4 from the
    releases around it: 1.2.4 keeps the LFS64 names for _LARGEFILE64_SOURCE alone, 1.2.5 adds
    statx."""
    stat = read(include / "sys/stat.h")
    fcntl = read(include / "fcntl.h")
    if "statx" in stat:
        fail("Zig's musl declares statx: it is 1.2.5 or later, which this script does not know")
    if "#if defined(_LARGEFILE64_SOURCE)\n" not in fcntl:
        fail("Zig's musl still offers the LFS64 names under _GNU_SOURCE: it is older than 1.2.4")
    return "1.2.4"


def zig_key(basename):
    if basename in ("libc.a", "crt1.o", "rcrt1.o", "Scrt1.o", "crti.o", "crtn.o"):
        return "musl"
    return {"libc++.a": "libcxx", "libc++abi.a": "libcxxabi", "libunwind.a": "libunwind",
            "libcompiler_rt.a": "compiler-rt"}.get(basename)


def dpkg_owner(file):
    answer = subprocess.run(["dpkg", "-S", os.path.realpath(file)], capture_output=True,
                            text=True)
    if answer.returncode != 0:
        fail(f"no Debian package holds {file}")
    return answer.stdout.split(":", 1)[0].strip()


def dpkg_facts(package):
    fields = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Source}\t${Architecture}",
                             package], capture_output=True, text=True, check=True).stdout
    version, source, architecture = fields.split("\t")
    return version, (source.split(" ")[0] or package), architecture


def system_notices(*paths):
    return [(path, path) for path in paths]


def upstream(version):
    return re.sub(r"^\d+:", "", version).rsplit("-", 1)[0]


def debian_library(key, package, version, architecture, **facts):
    return library(key, version=upstream(version), debian=(package, version),
                   purl=f"pkg:deb/debian/{quote(package)}@{quote(version)}"
                        f"?arch={architecture}&distro=debian-12",
                   supplier={"name": DEBIAN, "url": ["https://www.debian.org"]}, **facts)


def quote(text):
    return re.sub(r"[^A-Za-z0-9.\-_~]", lambda c: "%{:02X}".format(ord(c.group())), text)


def gcc_library(key, package, version, architecture):
    runtime = key == "libstdc++"
    return debian_library(
        key, package, version, architecture,
        name="libstdc++" if runtime else "libgcc",
        licence="GPL-3.0-or-later WITH GCC-exception-3.1",
        cpe=f"cpe:2.3:a:gnu:gcc:{upstream(version)}:*:*:*:*:*:*:*",
        what="the C++ library of GCC" if runtime else "GCC's run-time routines",
        source=f"Debian's {package} {version}",
        notices=system_notices(f"/usr/share/doc/{package}/copyright",
                               "/usr/share/common-licenses/GPL-3"),
        files=f"gcc-{upstream(version)}/{'libstdc++-v3' if runtime else 'libgcc'}/*",
        copyright="Free Software Foundation, Inc.")


def glibc_library(glibc):
    packages = [line.split() for line in read(pathlib.Path(glibc) / "packages").splitlines()]
    for package, version, source, source_version in packages:
        if package == "libc6-dev":
            doc = pathlib.Path(glibc) / "sysroot/usr/share/doc/libc6-dev/copyright"
            found = debian_library(
                "glibc", package, version, "s390x", name="glibc",
                licence="LGPL-2.1-or-later", cpe=f"cpe:2.3:a:gnu:glibc:{upstream(version)}"
                                                 ":*:*:*:*:*:*:*",
                what="the C library", source=f"Debian's {package} {version} for s390x",
                notices=[(f"libc6-dev {version} (s390x): /usr/share/doc/libc6-dev/copyright", doc)]
                + system_notices("/usr/share/common-licenses/LGPL-2.1"),
                files=f"glibc-{upstream(source_version)}/*",
                copyright="Free Software Foundation, Inc.")
            found["built_using"] = (source, source_version)
            return found
    fail(f"{glibc}/packages names no libc6-dev")


def gnu_key(path, glibc):
    """The library of a toolchain input of a GNU ld link, and its Debian package's facts."""
    file, basename = archive_of(path)
    if glibc and os.path.realpath(file).startswith(os.path.realpath(glibc) + os.sep):
        return "glibc", None
    package = dpkg_owner(file)
    version, source, architecture = dpkg_facts(package)
    if source.startswith("gcc"):
        key = "libstdc++" if basename in ("libstdc++.a", "libsupc++.a") else "libgcc"
        return key, (package, version, architecture)
    if source == "mingw-w64":
        key = "winpthreads" if basename in ("libpthread.a", "libwinpthread.a") else "mingw-w64"
        return key, (package, version, architecture)
    fail(f"{path} comes from {package} ({source}), which this script does not know")


def mingw_library(key, package, version, architecture):
    threads = key == "winpthreads"
    return debian_library(
        key, package, version, architecture,
        name="winpthreads" if threads else "mingw-w64 runtime",
        licence="MIT AND BSD-3-Clause" if threads else "ZPL-2.1",
        what="POSIX threads for Windows" if threads else "the Windows C run-time start-up and "
                                                         "import libraries",
        source=f"Debian's {package} {version}",
        notices=system_notices(f"/usr/share/doc/{package}/copyright"),
        files=("mingw-w64-v{0}/mingw-w64-libraries/winpthreads/*" if threads
               else "mingw-w64-v{0}/mingw-w64-crt/*").format(upstream(version)),
        copyright="mingw-w64 project")


def libraries_of(inputs, arguments):
    found = {}
    zig = zig_libraries(arguments.zig) if arguments.zig else None
    for path, symbols in inputs.items():
        if is_project(path):
            for symbol in symbols:
                if zig and symbol.startswith("std::__1::"):
                    found["libcxx"] = zig["libcxx"]
                elif not zig and symbol.startswith("std::") and "libstdc++" not in found:
                    gxx = subprocess.run([arguments.compiler, "-print-file-name=libstdc++.a"],
                                         capture_output=True, text=True, check=True).stdout
                    package = dpkg_owner(gxx.strip())
                    version, _, architecture = dpkg_facts(package)
                    found["libstdc++"] = gcc_library("libstdc++", package, version, architecture)
            continue
        if zig:
            key = zig_key(archive_of(path)[1])
            if key is None:
                fail(f"{path}: an input from Zig that this script does not know")
            found[key] = zig[key]
            continue
        key, facts = gnu_key(path, arguments.glibc)
        if key == "glibc":
            found[key] = glibc_library(arguments.glibc)
        elif key in ("libstdc++", "libgcc"):
            found.setdefault(key, gcc_library(key, *facts))
        else:
            found.setdefault(key, mingw_library(key, *facts))
    order = ["musl", "glibc", "mingw-w64", "winpthreads", "libcxx", "libcxxabi", "libunwind",
             "libstdc++", "libgcc", "compiler-rt"]
    return [found[key] for key in order if key in found]


# ---------------------------------------------------------------------------------------------
# What is written.


def notices(libraries, arguments):
    lines = [f"{arguments.name} {arguments.version} for {arguments.architecture} "
             f"({arguments.system}) holds, besides its own code (MIT, see LICENSE), code of:", ""]
    for found in libraries:
        lines.append(f"- {found['name']} {found['version']}: {found['what']}; "
                     f"{found['licence']}; from {found['source']}")
    lines += ["", "Each one's notices and licence texts follow, as the toolchain that built the "
                  "executable carries them.", ""]
    shown = {}
    for found in libraries:
        title = f"{found['name']} {found['version']}"
        lines += ["=" * 78, title, "=" * 78, ""]
        for label, notice in found["notices"]:
            if label in shown:
                lines += [f"--- {label}: the same text as under {shown[label]} above", ""]
                continue
            shown[label] = title
            lines += [f"--- {label}", "", read(notice).rstrip("\n"), ""]
    return "\n".join(lines) + "\n"


# SPDX identifiers as copyright-format 1.0 names them.
DEBIAN_NAMES = {
    "MIT": "Expat",
    "BSD-3-Clause": "BSD-3-clause",
    "LGPL-2.1-or-later": "LGPL-2.1+",
    "Apache-2.0 WITH LLVM-exception": "Apache-2.0 with LLVM exception",
    "GPL-3.0-or-later WITH GCC-exception-3.1": "GPL-3+ with GCC-exception-3.1 exception",
    "ZPL-2.1": "ZPL-2.1",
}


def debian_names(licence):
    return [DEBIAN_NAMES[part] for part in licences_of(licence)]


def copyright_file(libraries, arguments):
    own = read(arguments.project_copyright).rstrip("\n").split("\n\n")
    header, stanzas = own[0], own[1:]
    paragraphs = [header, stanzas[0]]
    licences = {}
    for found in libraries:
        names = debian_names(found["licence"])
        paragraphs.append("\n".join([
            f"Files: {found['files']}",
            f"Copyright: {found['copyright']}",
            f"License: {' and '.join(names)}",
            f"Comment: {found['name']} {found['version']}, {found['what']}, from",
            f" {found['source']}, is linked into usr/bin/{arguments.name}; its notices",
            " are in THIRD-PARTY-NOTICES beside this file."]))
        for name in names:
            licences.setdefault(name, found)
    own_licences = [stanza for stanza in stanzas[1:] if stanza.startswith("License: ")]
    paragraphs += own_licences
    named = {stanza.split("\n", 1)[0][len("License: "):] for stanza in own_licences}
    for name, found in licences.items():
        if name not in named:
            paragraphs.append("\n".join([
                f"License: {name}",
                " The text of this licence is in THIRD-PARTY-NOTICES beside this file, with the",
                f" notices of {found['name']}."]))
            named.add(name)
    return "\n\n".join(paragraphs) + "\n"


def rpm_license(libraries):
    return expression(["MIT"] + [part for found in libraries
                                 for part in licences_of(found["licence"])])


def bom(libraries, arguments, digest):
    stamp = datetime.datetime.fromtimestamp(int(arguments.time), datetime.timezone.utc)
    top = arguments.name
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"urn:sha256:{digest}:{arguments.version}:"
                                            f"{arguments.architecture}:{arguments.system}")
    components, depends = [], {}
    for found in libraries:
        component = {
            "type": "library",
            "bom-ref": found["key"],
            "supplier": found["supplier"],
            "name": found["name"],
            "version": found["version"],
            "description": f"{found['what']}, linked statically, from {found['source']}",
            "scope": "required",
            "licenses": [{"expression": found["licence"]}],
            "purl": found["purl"],
        }
        if "cpe" in found:
            component["cpe"] = found["cpe"]
        components.append(component)
        depends[found["key"]] = []
    keys = [found["key"] for found in libraries]
    for needer, needed in (("libcxx", "libcxxabi"), ("libcxxabi", "libunwind"),
                           ("libstdc++", "libgcc")):
        if needer in keys and needed in keys:
            depends[needer].append(needed)
    tools = [{"type": "application", "bom-ref": f"tool:{name}", "name": name, "version": version,
              "description": what} for name, version, what in tools_of(arguments)]
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "component": {
                "type": "application",
                "bom-ref": top,
                "name": top,
                "version": arguments.version,
                "description": f"the {arguments.system} executable for {arguments.architecture}",
                "licenses": [{"expression": "MIT"}],
                "purl": f"pkg:generic/{top}@{arguments.version}?arch={arguments.architecture}",
                "hashes": [{"alg": "SHA-256", "content": digest}],
            },
        },
        "components": components,
        "dependencies": [{"ref": top, "dependsOn": keys}] +
                        [{"ref": key, "dependsOn": needed} for key, needed in depends.items()],
        "formulation": [{"bom-ref": "build", "components": tools}],
    }


def tools_of(arguments):
    """The compiler and linker that made the executable, which it does not hold."""
    if arguments.zig:
        zig = zig_libraries(arguments.zig)["compiler-rt"]["version"]
        return [("zig", zig, "compiler and linker (Clang and LLD inside)")]
    tools = []
    for program, what in ((arguments.compiler, "compiler"), (subprocess.run(
            [arguments.compiler, "-print-prog-name=ld"], capture_output=True, text=True,
            check=True).stdout.strip(), "linker")):
        path = subprocess.run(["sh", "-c", 'command -v "$0"', program], capture_output=True,
                              text=True).stdout.strip() or program
        package = dpkg_owner(path)
        tools.append((package, dpkg_facts(package)[0], what))
    return tools


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("map", "executable", "name", "version", "architecture", "time", "out"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--system", required=True, choices=["linux", "windows"])
    parser.add_argument("--zig")
    parser.add_argument("--glibc")
    parser.add_argument("--compiler", help="the compiler, for a GNU ld link")
    parser.add_argument("--project-copyright", default="packaging/copyright")
    arguments = parser.parse_args()

    text = read(arguments.map)
    lld = "VMA" in text.split("\n", 1)[0]
    inputs = inputs_of_lld_map(text) if lld else inputs_of_gnu_map(text)
    if not any(is_project(path) for path in inputs):
        fail("the map names none of the project's own objects")
    libraries = libraries_of(inputs, arguments)
    digest = hashlib.sha256(pathlib.Path(arguments.executable).read_bytes()).hexdigest()

    out = pathlib.Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "THIRD-PARTY-NOTICES").write_text(notices(libraries, arguments), encoding="utf-8")
    (out / "copyright").write_text(copyright_file(libraries, arguments), encoding="utf-8")
    name = f"{arguments.name}-{arguments.version}-{arguments.architecture}-{arguments.system}"
    (out / f"{name}.cdx.json").write_text(
        json.dumps(bom(libraries, arguments, digest), indent=2, ensure_ascii=False) + "\n",
        encoding="utf-8")
    (out / "rpm-license").write_text(rpm_license(libraries) + "\n", encoding="utf-8")
    (out / "rpm-provides").write_text(
        "".join(f"bundled({found['key']}) = {found['version']}\n" for found in libraries),
        encoding="utf-8")
    built_using = [f"{found['built_using'][0]} (= {found['built_using'][1]})"
                   for found in libraries if "built_using" in found]
    (out / "built-using").write_text(", ".join(built_using) + ("\n" if built_using else ""),
                                     encoding="utf-8")
    print(f"{name}: " + ", ".join(f"{found['name']} {found['version']}" for found in libraries))


if __name__ == "__main__":
    main()
