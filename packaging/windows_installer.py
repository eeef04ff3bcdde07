# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the Windows installer and its package manifests are made of.

    windows_installer.py check VERSION [DOWNLOAD_URL]
    windows_installer.py codes VERSION
    windows_installer.py publisher
    windows_installer.py manifests VERSION DOWNLOAD_URL MSI ZIP OUT

check stops, naming what is wrong, where VERSION is no version that an MSI can hold (three
numbers, at most 255.255.65535) or DOWNLOAD_URL begins with https:// but is no well-formed
address. publisher prints the publisher that the installer and the manifests name. codes prints the ProductCode of VERSION and the package code of its MSI: both are UUIDs
of version 5, named by the version under the UpgradeCode of packaging/prefixdb-version.wxs, the
same for every build of one version and new for each. manifests writes into OUT the winget
manifests of VERSION (winget/manifests/...) and the Scoop manifest (scoop/prefixdb-version.json),
for the MSI and the zip as they are published at DOWNLOAD_URL.
"""
import hashlib
import json
import pathlib
import re
import sys
import urllib.parse
import uuid
import zipfile

NAME = "prefixdb-version"
PUBLISHER = "prefixdb-version developers"
IDENTIFIER = "PrefixdbVersion.PrefixdbVersion"
DESCRIPTION = "Print the version of dial prefix (area code) database files"
MANIFEST_VERSION = "1.10.0"
WXS = pathlib.Path(__file__).resolve().parent / f"{NAME}.wxs"


def fail(message):
    sys.exit(f"windows_installer: {message}")


def check_version(version):
    fields = version.split(".")
    limits = (255, 255, 65535)
    if len(fields) != 3 or not all(re.fullmatch(r"0|[1-9][0-9]*", field) for field in fields):
        fail(f"the version {version!r} is no version that an MSI can hold: it takes three numbers")
    if any(int(field) > limit for field, limit in zip(fields, limits)):
        fail(f"the version {version} is no version that an MSI can hold: its fields go up to "
             "255.255.65535")


def check_url(url):
    parts = urllib.parse.urlsplit(url)
    host = parts.hostname or ""
    if (parts.scheme != "https" or not re.fullmatch(r"[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?", host)
            or parts.query or parts.fragment or re.search(r"[\s\"'<>\\^`{|}]", url)):
        fail(f"the download address {url!r} is no well-formed https address")


def upgrade_code():
    found = re.search(r'UpgradeCode="\{([0-9A-F-]{36})\}"', WXS.read_text())
    if not found:
        fail(f"{WXS.name} names no UpgradeCode")
    return uuid.UUID(found.group(1))


def codes(version):
    namespace = upgrade_code()
    product = uuid.uuid5(namespace, f"{NAME} {version} product")
    package = uuid.uuid5(namespace, f"{NAME} {version} package")
    return f"{{{str(product).upper()}}}", f"{{{str(package).upper()}}}"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def yaml(pairs, indent=""):
    """The few YAML forms the manifests need: strings, and lists of strings or of mappings."""
    lines = []
    for key, value in pairs:
        if isinstance(value, list):
            lines.append(f"{indent}{key}:")
            for item in value:
                if isinstance(item, list):
                    first, *rest = yaml(item, indent + "  ")
                    lines.append(f"{indent}- {first.lstrip()}")
                    lines.extend(rest)
                else:
                    lines.append(f"{indent}- {quoted(item)}")
        else:
            lines.append(f"{indent}{key}: {quoted(value)}")
    return lines


def quoted(value):
    text = str(value)
    if re.fullmatch(r"[A-Za-z][A-Za-z0-9._/-]*", text):
        return text
    return "'" + text.replace("'", "''") + "'"


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def manifests(version, url, msi, zip_file, out):
    check_version(version)
    check_url(url)
    url = url.rstrip("/")
    product_code, _ = codes(version)
    folder = f"{NAME}-{version}-x86_64-windows"
    executable = f"{folder}/{NAME}.exe"
    with zipfile.ZipFile(zip_file) as archive:
        if executable not in archive.namelist():
            fail(f"{zip_file} holds no {executable}")
    msi_name, zip_name = pathlib.Path(msi).name, pathlib.Path(zip_file).name
    header = ["# Made by packaging/release.sh for the winget community repository.",
              f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{{}}.{MANIFEST_VERSION}.schema.json"]
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    base = pathlib.Path(out) / "winget" / "manifests" / IDENTIFIER[0].lower()
    base = base.joinpath(*IDENTIFIER.split("."), version)
    write(base / f"{IDENTIFIER}.yaml", "\n".join(
        [header[0], header[1].format("version")] + yaml(common + [
            ("DefaultLocale", "en-US"), ("ManifestType", "version"),
            ("ManifestVersion", MANIFEST_VERSION)])) + "\n")
    write(base / f"{IDENTIFIER}.installer.yaml", "\n".join(
        [header[0], header[1].format("installer")] + yaml(common + [
            ("MinimumOSVersion", "10.0.0.0"),
            ("Commands", [NAME]),
            ("Installers", [
                [("Architecture", "x64"), ("InstallerType", "msi"), ("Scope", "machine"),
                 ("InstallerUrl", f"{url}/{msi_name}"), ("InstallerSha256", sha256(msi).upper()),
                 ("ProductCode", product_code), ("UpgradeBehavior", "install")],
                [("Architecture", "x64"), ("InstallerType", "zip"),
                 ("NestedInstallerType", "portable"),
                 ("NestedInstallerFiles", [[("RelativeFilePath", executable.replace("/", "\\")),
                                            ("PortableCommandAlias", NAME)]]),
                 ("InstallerUrl", f"{url}/{zip_name}"),
                 ("InstallerSha256", sha256(zip_file).upper())],
            ]),
            ("ManifestType", "installer"), ("ManifestVersion", MANIFEST_VERSION)])) + "\n")
    write(base / f"{IDENTIFIER}.locale.en-US.yaml", "\n".join(
        [header[0], header[1].format("defaultLocale")] + yaml(common + [
            ("PackageLocale", "en-US"), ("Publisher", PUBLISHER), ("PackageName", NAME),
            ("PackageUrl", url), ("License", "MIT"), ("ShortDescription", DESCRIPTION),
            ("ManifestType", "defaultLocale"), ("ManifestVersion", MANIFEST_VERSION)])) + "\n")
    scoop = {
        "version": version,
        "description": DESCRIPTION,
        "homepage": url,
        "license": "MIT",
        "architecture": {"64bit": {"url": f"{url}/{zip_name}", "hash": sha256(zip_file),
                                   "extract_dir": folder}},
        "bin": f"{NAME}.exe",
        "checkver": {"url": f"{url}/SHA256SUMS",
                     "regex": re.escape(NAME) + r"-([\d.]+)-x86_64-windows\.zip"},
        "autoupdate": {"architecture": {"64bit": {
            "url": f"{url}/{NAME}-$version-x86_64-windows.zip",
            "extract_dir": f"{NAME}-$version-x86_64-windows",
            "hash": {"url": f"{url}/SHA256SUMS"}}}},
    }
    write(pathlib.Path(out) / "scoop" / f"{NAME}.json", json.dumps(scoop, indent=4) + "\n")


def main(arguments):
    if arguments[:1] == ["check"] and len(arguments) in (2, 3):
        check_version(arguments[1])
        if len(arguments) == 3 and arguments[2].startswith("https:"):
            check_url(arguments[2])
    elif arguments == ["publisher"]:
        print(PUBLISHER)
    elif arguments[:1] == ["codes"] and len(arguments) == 2:
        print(*codes(arguments[1]))
    elif arguments[:1] == ["manifests"] and len(arguments) == 6:
        manifests(*arguments[1:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
