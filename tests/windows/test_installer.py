# SPDX-License-Identifier: MIT
"""Noksu's MSI as a Windows user meets it, under Wine in a prefix of its
own: installed silently, started from where it went, replaced by a newer
version, removed without a trace. The MSI is the one scripts/windows/package
leaves beside noksu.exe."""

import hashlib
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import desktop
from desktop.clock import step
from desktop.processes import require

ROOT = Path(__file__).resolve().parents[2]
VERSION = re.search(r"project\(noksu VERSION (\S+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)
PROGRAM_FOLDER = "drive_c/Program Files/Noksu"
# The Start Menu's programs: all users' on Windows; Wine's msi puts a
# per-machine package's shortcuts in the user's own (its ProgramMenuFolder
# ignores ALLUSERS).
START_MENUS = ("drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs",
               "drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Where Windows Installer registers the products it installed for the machine.
PRODUCTS = r"HKLM\Software\Classes\Installer\Products"
ICO = ROOT / "data/icons/fi.ukkoviisari.noksu.ico"
INSTALLED_FILES = {"noksu.exe", "LICENSE.txt", "licenses/wxWidgets-licence.txt",
                   "licenses/wxWidgets-LGPL.txt", "licenses/wxWidgets-copyright.txt",
                   "licenses/MinGW-w64-runtime.txt", "licenses/GCC-runtime.txt",
                   "licenses/GPL-3.txt"}
# The version an older release would have, for the upgrade.
OLDER_VERSION = "1.0"


@pytest.fixture(scope="module")
def msi(noksu_exe):
    require({"msiextract": "msitools"})
    path = noksu_exe.parent / f"noksu-{VERSION}-win64.msi"
    if not path.exists():
        pytest.fail(f"{path} not found: make it with scripts/windows/package", pytrace=False)
    return path


@pytest.fixture(scope="module")
def older_msi(msi, tmp_path_factory):
    """An MSI of an older version, made from the same files as the current
    one with the same tool, its exe marked so that the newer one can be told
    apart."""
    folder = tmp_path_factory.mktemp("older")
    subprocess.run(["msiextract", "--directory", folder, msi], check=True,
                   capture_output=True)
    stage = folder / "Noksu"
    with open(stage / "noksu.exe", "ab") as exe:
        exe.write(b"older")
    older = folder / f"noksu-{OLDER_VERSION}-win64.msi"
    result = subprocess.run([ROOT / "scripts/windows/make-msi", stage, OLDER_VERSION, older],
                            capture_output=True, text=True)
    assert result.returncode == 0, f"make-msi: {result.stderr}"
    return older


def registry(wine, key):
    """reg query KEY /s: {subkey: {value name: data}}."""
    result = wine.run(["wine", "reg", "query", key, "/s"], timeout=120)
    keys, current = {}, None
    for line in result.stdout.splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
        elif current is not None and line.strip():
            parts = re.split(r"\s{4}", line.strip(), maxsplit=2)
            if len(parts) == 3:
                current[parts[0]] = parts[2]
    return keys


def noksu_entries(wine):
    """Add/Remove Programs' entries named Noksu: {key: values}."""
    return {key: values for key, values in registry(wine, UNINSTALL).items()
            if values.get("DisplayName") == "Noksu"}


def mentions_of_noksu(wine):
    """Every registry key, in the machine's and the user's part, that names
    Noksu in its path or its values: what an uninstall must take away."""
    found = set()
    for hive in ("HKLM\\Software", "HKCU\\Software"):
        for key, values in registry(wine, hive).items():
            if "noksu" in (key + " ".join(values.values())).lower():
                found.add(key)
    return found


def files_under(wine, *patterns):
    """The files and folders under the prefix's folders that match the
    patterns, as paths in the prefix."""
    found = set()
    for pattern in patterns:
        for base in wine.prefix.glob(pattern):
            found |= {str(path.relative_to(wine.prefix)) for path in base.rglob("*")}
    return found


def shortcuts(wine):
    """The Start Menu's shortcuts named Noksu."""
    return [path for menu in START_MENUS for path in wine.prefix.glob(f"{menu}/Noksu.lnk")]


def unix_path(wine, windows_path):
    """A path on the prefix's drive C as Linux sees it."""
    drive, _, rest = windows_path.partition(":\\")
    assert drive.upper() == "C", f"not on drive C: {windows_path}"
    return wine.prefix / "drive_c" / rest.replace("\\", "/")


def product_icon(wine, entry):
    """The icon Add/Remove Programs shows for an entry: its DisplayIcon, or
    (Wine's msi writes none) the icon Windows Installer registered for the
    product, cached from the MSI's ARPPRODUCTICON."""
    if entry.get("DisplayIcon"):
        return entry["DisplayIcon"].split(",")[0]
    icons = [values.get("ProductIcon") for values in registry(wine, PRODUCTS).values()
             if values.get("ProductName") == "Noksu"]
    return icons[0] if icons else None


def install(wine, package):
    result = wine.install_msi(str(package))
    assert result.returncode == 0, \
        f"msiexec /i {package.name} /qn: status {result.returncode}; {result.stderr[-2000:]}"


def uninstall(wine, package):
    result = wine.run(["wine", "msiexec", "/x", str(package), "/qn"], timeout=300)
    assert result.returncode == 0, \
        f"msiexec /x {package.name} /qn: status {result.returncode}; {result.stderr[-2000:]}"


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


@pytest.fixture
def installed(wine, msi):
    """The current MSI installed for the test, and removed after it."""
    install(wine, msi)
    yield wine.prefix / PROGRAM_FOLDER
    if (wine.prefix / PROGRAM_FOLDER).exists():
        uninstall(wine, msi)


def test_msi_installs_the_program_its_shortcut_and_its_entry(wine, installed, noksu_exe):
    files = {str(path.relative_to(installed)) for path in installed.rglob("*")
             if path.is_file()}
    assert files == INSTALLED_FILES, \
        f"in Program Files\\Noksu: {sorted(files)}, expected {sorted(INSTALLED_FILES)}"
    assert sha256(installed / "noksu.exe") == sha256(noksu_exe), \
        "the installed noksu.exe is not the one built"
    links = shortcuts(wine)
    assert len(links) == 1, f"Start Menu shortcuts named Noksu: {links}"
    target = "C:\\Program Files\\Noksu\\noksu.exe"
    content = links[0].read_bytes()
    assert target.encode() in content or target.encode("utf-16-le") in content, \
        f"{links[0].name} does not lead to {target}"

    entries = noksu_entries(wine)
    assert len(entries) == 1, f"Add/Remove Programs entries for Noksu: {entries}"
    (entry,) = entries.values()
    expected = {"Publisher": "Ukko Viisari", "DisplayVersion": VERSION}
    wrong = {name: entry.get(name) for name, value in expected.items()
             if entry.get(name) != value}
    assert not wrong, f"the entry has {wrong}, expected {expected}; all: {entry}"
    icon = product_icon(wine, entry)
    assert icon, f"the entry has no icon: {entry}"
    assert unix_path(wine, icon).read_bytes() == ICO.read_bytes(), \
        f"the entry's icon {icon} is not Noksu's"


def test_installed_program_shows_the_time_and_ends_cleanly(wine, installed, start_clock,
                                                          tmp_path):
    # Closed by the window manager after the test, it must end with status 0.
    clock = start_clock(wine, program=installed / "noksu.exe")
    with step("the installed program shows the time"):
        clock.time_on_screen(attempts=5, keep=tmp_path)


def test_newer_msi_replaces_an_older_install(wine, msi, older_msi, noksu_exe):
    with step(f"installing version {OLDER_VERSION}"):
        install(wine, older_msi)
        versions = [values.get("DisplayVersion") for values in noksu_entries(wine).values()]
        assert versions == [OLDER_VERSION], f"after installing {OLDER_VERSION}: {versions}"
    try:
        with step(f"upgrading to {VERSION}"):
            install(wine, msi)
            versions = [values.get("DisplayVersion") for values in noksu_entries(wine).values()]
            assert versions == [VERSION], \
                f"entries after the upgrade: {versions}, expected only {VERSION}"
            exe = wine.prefix / PROGRAM_FOLDER / "noksu.exe"
            assert sha256(exe) == sha256(noksu_exe), "the upgrade left the older noksu.exe"
    finally:
        uninstall(wine, msi)


def test_uninstall_leaves_nothing_behind(msi):
    # In a prefix of its own: what the module's other tests installed and
    # removed there would be taken for the prefix's own.
    with desktop.session("wine") as wine:
        folders = (PROGRAM_FOLDER, *START_MENUS)
        files_before, keys_before = files_under(wine, *folders), mentions_of_noksu(wine)
        install(wine, msi)
        uninstall(wine, msi)
        left = files_under(wine, *folders) - files_before
        assert not left and not (wine.prefix / PROGRAM_FOLDER).exists(), \
            f"left behind: {sorted(left)}"
        assert not noksu_entries(wine), f"Add/Remove Programs still lists {noksu_entries(wine)}"
        keys = mentions_of_noksu(wine) - keys_before
        assert not keys, f"registry keys left that name Noksu: {sorted(keys)}"


def test_msi_holds_what_the_zip_holds(msi, tmp_path):
    """The zip is the same program for those who don't install."""
    archive = msi.with_suffix(".zip")
    assert archive.exists(), f"{archive} not found: make it with scripts/windows/package"
    shutil.unpack_archive(archive, tmp_path / "zip")
    subprocess.run(["msiextract", "--directory", tmp_path / "msi", msi], check=True,
                   capture_output=True)
    top = tmp_path / "zip" / archive.stem
    zipped = {str(path.relative_to(top)) for path in top.rglob("*") if path.is_file()}
    assert zipped == INSTALLED_FILES, f"the zip holds {sorted(zipped)}"
    installed = tmp_path / "msi/Noksu"
    differ = [name for name in sorted(zipped)
              if sha256(top / name) != sha256(installed / name)]
    assert not differ, f"the zip's and the MSI's {differ} differ"
