# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The Windows installer and the winget and Scoop manifests, as Windows users take them: the
manifests name the release's files at its download address with their SHA-256, the installer's
ProductCode, the version and the paths inside the zip; the MSI holds the zip's files, carries the
project's codes, and its signature verifies but not with a byte changed; under Wine, msiexec
installs it, puts its folder on the system PATH once and lists it among the installed programs,
upgrades it in place, refuses the older release over the newer and removes everything it added;
and the release stops at bad input before it touches anything."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import uuid
import zipfile

import pytest
import yaml

import components
from facts import NAME, ROOT, SAMPLE, SAMPLE_LINE, WINE

# Windows Installer finds an installed version by this code, in every version to come: it must
# never change.
UPGRADE_CODE = "{20F23B43-4FFF-4F4F-9065-96A6DF8CD300}"
IDENTIFIER = "PrefixdbVersion.PrefixdbVersion"
PUBLISHER = "prefixdb-version developers"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
FOLDER_ON_PATH = f"C:\\Program Files\\{NAME}\\"


def product_code(version):
    """Each version's own ProductCode, the same in every build of it: a UUID of version 5,
    named by the version under the UpgradeCode."""
    code = uuid.uuid5(uuid.UUID(UPGRADE_CODE.strip("{}")), f"{NAME} {version} product")
    return "{" + str(code).upper() + "}"


def download_address():
    return os.environ.get("PREFIXDB_DOWNLOAD_URL",
                          os.environ.get("PREFIXDB_REPOSITORY_URL", "")).rstrip("/")


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture(scope="module", params=["release", "upgrade_release"])
def each_release(request):
    """The release under test, then its upgrade."""
    return request.getfixturevalue(request.param)


def windows_files(release):
    folder = f"{NAME}-{release.version}-x86_64-windows"
    return release.path / f"{folder}.msi", release.path / f"{folder}.zip", folder


def test_the_winget_manifests_name_the_releases_files_and_codes(each_release):
    msi, zip_path, _ = windows_files(each_release)
    version, url = each_release.version, download_address()
    assert url.startswith("https://"), "the release's tests need PREFIXDB_DOWNLOAD_URL"
    base = f"winget/manifests/p/PrefixdbVersion/PrefixdbVersion/{version}/{IDENTIFIER}"
    kinds = {"": "version", ".installer": "installer", ".locale.en-US": "defaultLocale"}
    held = sorted(str(p.relative_to(each_release.path))
                  for p in (each_release.path / "winget").rglob("*") if p.is_file())
    assert held == sorted(f"{base}{kind}.yaml" for kind in kinds)
    manifests = {kind: yaml.safe_load((each_release.path / f"{base}{kind}.yaml").read_text())
                 for kind in kinds}
    for kind, manifest in manifests.items():
        assert manifest["PackageIdentifier"] == IDENTIFIER
        assert str(manifest["PackageVersion"]) == version
        assert manifest["ManifestType"] == kinds[kind]
        assert tuple(map(int, str(manifest["ManifestVersion"]).split("."))) >= (1, 10, 0)
    installer = manifests[".installer"]
    assert installer["Commands"] == [NAME]
    by_type = {entry["InstallerType"]: entry for entry in installer["Installers"]}
    assert sorted(by_type) == ["msi", "zip"]
    assert by_type["msi"]["InstallerUrl"] == f"{url}/{msi.name}"
    assert by_type["msi"]["InstallerSha256"].lower() == digest(msi)
    assert by_type["msi"]["ProductCode"] == product_code(version)
    assert by_type["msi"]["Scope"] == "machine"
    assert by_type["zip"]["InstallerUrl"] == f"{url}/{zip_path.name}"
    assert by_type["zip"]["InstallerSha256"].lower() == digest(zip_path)
    assert by_type["zip"]["NestedInstallerType"] == "portable"
    nested = by_type["zip"]["NestedInstallerFiles"]
    assert [entry["PortableCommandAlias"] for entry in nested] == [NAME]
    in_zip = zipfile.ZipFile(zip_path).namelist()
    assert all(entry["RelativeFilePath"].replace("\\", "/") in in_zip for entry in nested)
    assert manifests[".locale.en-US"]["License"] == "MIT"
    assert manifests[".locale.en-US"]["Publisher"] == PUBLISHER


def test_the_scoop_manifest_names_the_zip_and_follows_the_releases(each_release):
    _, zip_path, folder = windows_files(each_release)
    url = download_address()
    scoop = json.loads((each_release.path / "scoop" / f"{NAME}.json").read_text())
    assert scoop["version"] == each_release.version
    sixty_four = scoop["architecture"]["64bit"]
    assert sixty_four["url"] == f"{url}/{zip_path.name}"
    assert sixty_four["hash"] == digest(zip_path)
    assert sixty_four["extract_dir"] == folder
    assert f"{sixty_four['extract_dir']}/{scoop['bin']}" in zipfile.ZipFile(zip_path).namelist()
    assert scoop["checkver"]["url"] == f"{url}/SHA256SUMS"
    automatic = scoop["autoupdate"]["architecture"]["64bit"]["url"]
    assert automatic.replace("$version", each_release.version) == f"{url}/{zip_path.name}"


def msi_table(msi, name):
    rows = components.run(["msiinfo", "export", str(msi), name]).splitlines()[3:]
    return [row.split("\t") for row in rows]


def test_the_installer_carries_the_projects_codes_and_puts_its_folder_on_path(each_release):
    msi, _, _ = windows_files(each_release)
    properties = dict(row[:2] for row in msi_table(msi, "Property"))
    assert properties["ProductCode"] == product_code(each_release.version)
    assert properties["ProductVersion"] == each_release.version
    assert properties["UpgradeCode"] == UPGRADE_CODE
    assert properties["ALLUSERS"] == "1"
    assert msi_table(msi, "Environment") == [["Path", "=-*PATH", "[~];[INSTALLDIR]", "Program"]]
    sequence = {row[0]: row[-1] for row in msi_table(msi, "InstallExecuteSequence")}
    assert (sequence["WriteEnvironmentStrings"], sequence["RemoveEnvironmentStrings"]) == \
        ("5200", "3300")


def test_the_installer_holds_the_zips_files_byte_for_byte(each_release, scratch):
    msi, zip_path, folder = windows_files(each_release)
    components.run(["msiextract", "-C", str(scratch / "msi"), str(msi)])
    with zipfile.ZipFile(zip_path) as archive:
        for file in (f"{NAME}.exe", "LICENSE", "THIRD-PARTY-NOTICES", f"{folder}.cdx.json"):
            assert (scratch / "msi" / NAME / file).read_bytes() == \
                archive.read(f"{folder}/{file}"), file


def verify_msi(msi, authority):
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(authority), "-TSA-CAfile",
                           str(authority), "-in", str(msi)], capture_output=True, text=True)
    return done.returncode == 0 and "Succeeded" in done.stdout.splitlines(), done.stdout


def test_the_installer_is_signed(each_release):
    accepted, said = verify_msi(windows_files(each_release)[0], each_release.windows_ca)
    assert accepted, said


def test_an_installer_with_one_byte_changed_is_refused(release, scratch):
    data = bytearray(windows_files(release)[0].read_bytes())
    # The publisher's name in the string pool, which the signature covers.
    offset = data.find(PUBLISHER.encode())
    assert offset >= 0
    data[offset] = (data[offset] + 1) % 256
    (scratch / "changed.msi").write_bytes(bytes(data))
    accepted, said = verify_msi(scratch / "changed.msi", release.windows_ca)
    assert not accepted
    assert "MISMATCH" in said


# Under Wine: one machine, on which the tests below install, upgrade, refuse a downgrade and
# uninstall, each from the state that it needs.

class Machine:
    """A Wine prefix of the tests' own, and the ways of looking at it."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.environment = {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
                            "TMPDIR": str(prefix.parent / "tmp")}
        self.installed = prefix / "drive_c" / "Program Files" / NAME

    def windows(self, *command, cwd=None):
        """A Windows program's run: its status and its output without carriage returns. Its
        streams are files, not pipes, which a service that it starts could hold open."""
        done = components.run_through_files([WINE, *command], env=self.environment, cwd=cwd)
        return done.returncode, done.stdout.replace("\r", "")

    def registry(self, key, value):
        """A registry value's data, or None where it is not there."""
        _, said = self.windows("reg", "query", key, "/v", value)
        found = re.search(rf"^ *{re.escape(value)} +REG_[A-Z_]+ +(.*)$", said, re.M)
        return found.group(1) if found else None

    def has_key(self, key):
        return self.windows("reg", "query", key)[0] == 0

    def path_entries(self):
        return [entry for entry in (self.registry(ENVIRONMENT, "PATH") or "").split(";") if entry]

    def msiexec(self, option, msi):
        return self.windows("msiexec", option, msi.name, "/qn", cwd=msi.parent)

    def holds(self, release):
        return self.has_key(f"{UNINSTALL}\\{product_code(release.version)}")

    def ready(self, release=None):
        """The machine with the release given installed, or with none: each test below starts
        from the state that it needs, whichever ran before it."""
        for installed in self.releases:
            if installed is not release and self.holds(installed):
                assert self.msiexec("/x", windows_files(installed)[0])[0] == 0
        if release is not None and not self.holds(release):
            assert self.msiexec("/i", windows_files(release)[0])[0] == 0


@pytest.fixture(scope="module")
def machine(release, upgrade_release):
    with components.wine_prefix(WINE) as prefix:
        shutil.copy(SAMPLE, prefix / "drive_c" / "sample.db")
        machine = Machine(prefix)
        machine.releases = [release, upgrade_release]
        machine.path_before = machine.path_entries()
        yield machine


def expect_installed(machine, release, through_path):
    """What an installed version must show: the zip's files, its folder on PATH once, its entry
    among the installed programs, and the tool started by cmd on the sample and without
    arguments. Wine's msiexec leaves the separator of a PATH entry that it removes, as an upgrade
    does before it adds the entry again, and Wine's cmd stops its search of PATH at an empty
    entry, which Windows' cmd skips; so after an upgrade the tool is started by its path."""
    _, zip_path, folder = windows_files(release)
    with zipfile.ZipFile(zip_path) as archive:
        for file in (f"{NAME}.exe", "LICENSE", "THIRD-PARTY-NOTICES", f"{folder}.cdx.json"):
            assert (machine.installed / file).read_bytes() == archive.read(f"{folder}/{file}")
    assert machine.path_entries().count(FOLDER_ON_PATH) == 1
    entry = f"{UNINSTALL}\\{product_code(release.version)}"
    assert machine.registry(entry, "DisplayVersion") == release.version
    assert machine.registry(entry, "Publisher") == PUBLISHER
    assert machine.registry(entry, "DisplayName")
    command = NAME if through_path else f"C:\\Program Files\\{NAME}\\{NAME}.exe"
    assert machine.windows("cmd", "/c", command, "C:\\sample.db") == (0, SAMPLE_LINE + "\n")
    status, said = machine.windows("cmd", "/c", command)
    assert status == 1
    assert said.startswith(f"C:\\Program Files\\{NAME}\\{NAME}.exe: Print the version of an "
                           "areacode database")


def test_msiexec_installs_the_tool_on_path_and_among_the_installed_programs(machine, release):
    machine.ready()
    assert machine.msiexec("/i", windows_files(release)[0])[0] == 0
    expect_installed(machine, release, True)


def test_msiexec_upgrades_it_in_place(machine, release, upgrade_release):
    machine.ready(release)
    assert machine.msiexec("/i", windows_files(upgrade_release)[0])[0] == 0
    expect_installed(machine, upgrade_release, False)
    assert not machine.has_key(f"{UNINSTALL}\\{product_code(release.version)}")


def test_msiexec_refuses_the_older_release_over_the_newer_and_leaves_it_whole(
        machine, release, upgrade_release):
    machine.ready(upgrade_release)
    before = {path.name: path.read_bytes() for path in machine.installed.iterdir()}
    assert machine.msiexec("/i", windows_files(release)[0])[0] != 0
    assert {path.name: path.read_bytes() for path in machine.installed.iterdir()} == before
    expect_installed(machine, upgrade_release, False)


def test_msiexec_x_removes_everything_that_it_added(machine, upgrade_release):
    machine.ready(upgrade_release)
    assert machine.msiexec("/x", windows_files(upgrade_release)[0])[0] == 0
    assert not machine.installed.exists()
    assert FOLDER_ON_PATH not in machine.path_entries()
    assert machine.path_entries() == machine.path_before
    assert not machine.has_key(f"{UNINSTALL}\\{product_code(upgrade_release.version)}")


# What stops the release before it touches anything, and the words that name the bad input.
@pytest.mark.parametrize("variable, value, said", [
    ("PREFIXDB_DOWNLOAD_URL", "https://downloads.example.org/pre fixdb",
     "the download address 'https://downloads.example.org/pre fixdb' is no well-formed https "
     "address"),
    ("PREFIXDB_DOWNLOAD_URL", "https:///prefixdb-version",
     "the download address 'https:///prefixdb-version' is no well-formed https address"),
    ("PREFIXDB_RELEASE_VERSION", "1.256.0",
     "the version 1.256.0 is no version that an MSI can hold: its fields go up to 255.255.65535"),
    ("PREFIXDB_RELEASE_VERSION", "1.0.65536",
     "the version 1.0.65536 is no version that an MSI can hold: its fields go up to "
     "255.255.65535"),
    ("PREFIXDB_RELEASE_VERSION", "1.0",
     "the version '1.0' is no version that an MSI can hold: it takes three numbers"),
])
def test_the_release_stops_at_bad_input_before_it_touches_anything(variable, value, said):
    dist = ROOT / "dist"
    before = {str(p): p.stat().st_mtime_ns for p in dist.rglob("*")} if dist.exists() else None
    done = subprocess.run(["bash", "packaging/release.sh"], cwd=ROOT, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, env={**os.environ, variable: value})
    assert done.returncode != 0
    assert said in done.stderr
    after = {str(p): p.stat().st_mtime_ns for p in dist.rglob("*")} if dist.exists() else None
    assert after == before
