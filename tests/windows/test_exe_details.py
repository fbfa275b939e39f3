# SPDX-License-Identifier: MIT
"""What noksu.exe tells Windows about itself, taken apart with Debian's
resource tools (icoutils' wrestool, MinGW's objdump): its icon, which
Explorer, shortcuts and the list of installed programs show, its version
details, and that nothing of the machine it was built on is inside."""

import re
import struct
import subprocess
from pathlib import Path
from xml.etree import ElementTree

import pytest

from desktop.clock import INFO_TEXT
from desktop.processes import require

ROOT = Path(__file__).resolve().parents[2]
ICO = ROOT / "data/icons/fi.ukkoviisari.noksu.ico"
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
# Resource types.
RT_GROUP_ICON = 14
RT_VERSION = 16
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def wrestool(*args):
    require({"wrestool": "icoutils"})
    result = subprocess.run(["wrestool", *args], capture_output=True)
    assert result.returncode == 0, f"wrestool {' '.join(map(str, args))}: {result.stderr}"
    return result.stdout


def icon_images(ico):
    """The images of an .ico (or of an icon group as wrestool writes it
    out): {width: bytes of the image}; 0 in the directory means 256."""
    _, kind, count = struct.unpack_from("<HHH", ico)
    assert kind == 1, f"not an icon file (type {kind})"
    images = {}
    for index in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * index)
        images[width or 256] = ico[offset:offset + size]
    return images


def version_strings(resource, offset=0, end=None):
    """The strings of a VERSIONINFO resource: {name: value}. It is a tree
    of blocks, each its length, its value's length (in characters for text,
    in bytes for data), its type (1: text), its name in UTF-16 and its
    value, then its children, every part on a 4-byte boundary."""
    strings = {}
    end = len(resource) if end is None else end
    while offset + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", resource, offset)
        if length == 0:
            break
        name_end = offset + 6
        while resource[name_end:name_end + 2] != b"\0\0":
            name_end += 2
        name = resource[offset + 6:name_end].decode("utf-16-le")
        value = (name_end + 2 + 3) & ~3
        if kind == 1 and value_length:
            text = resource[value:value + 2 * value_length].decode("utf-16-le")
            strings[name] = text.rstrip("\0")
            children = value + 2 * value_length
        else:
            children = value + value_length
        strings.update(version_strings(resource, (children + 3) & ~3, offset + length))
        offset = (offset + length + 3) & ~3
    return strings


def fixed_file_version(resource):
    """FILEVERSION of the VS_FIXEDFILEINFO, as 1.1.0.0."""
    start = resource.index(struct.pack("<I", 0xFEEF04BD))
    high, low = struct.unpack_from("<II", resource, start + 8)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


@pytest.fixture(scope="module")
def resources(noksu_exe):
    """wrestool's list of the exe's resources, one line each, in the order
    Windows looks them up in."""
    return wrestool("--list", noksu_exe).decode().splitlines()


@pytest.fixture(scope="module")
def version_resource(noksu_exe):
    return wrestool("--extract", "--raw", f"--type={RT_VERSION}", noksu_exe)


def cmake_version():
    found = re.search(r"project\(noksu VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    return found.group(1)


def test_first_icon_group_is_noksus_own_at_every_size(noksu_exe, resources):
    groups = [line for line in resources if f"--type={RT_GROUP_ICON} " in line]
    assert groups, f"no icon groups in {noksu_exe}"
    first = re.search(r"--name='?([^' ]+)", groups[0]).group(1)
    assert first == "NOKSU", f"the first icon group is {first}, not Noksu's: {groups}"

    shipped = icon_images(wrestool("--extract", f"--type={RT_GROUP_ICON}", f"--name={first}",
                                   noksu_exe))
    source = icon_images(ICO.read_bytes())
    assert sorted(shipped) == ICON_SIZES, f"icon sizes {sorted(shipped)}"
    assert shipped[256].startswith(PNG_MAGIC), "the 256 px icon is not PNG-compressed"
    differ = [size for size in ICON_SIZES if shipped[size] != source[size]]
    assert not differ, f"the exe's icons at {differ} px differ from {ICO.name}'s"


def test_icon_file_is_what_the_drawing_renders_to(tmp_path):
    rendered = tmp_path / "rendered.ico"
    result = subprocess.run([ROOT / "scripts/windows/render-icon", rendered],
                            capture_output=True, text=True)
    assert result.returncode == 0, f"render-icon: {result.stderr}"
    assert rendered.read_bytes() == ICO.read_bytes(), \
        f"{ICO.name} is not what the SVG renders to now: run scripts/windows/render-icon"


def test_version_details_name_the_program_and_its_maker(version_resource):
    version = cmake_version()
    strings = version_strings(version_resource)
    copyright_line = next(line for line in (ROOT / "LICENSE").read_text().splitlines()
                          if line.startswith("Copyright "))
    expected = {"ProductName": "Noksu", "FileDescription": "Noksu",
                "CompanyName": "Ukko Viisari", "LegalCopyright": copyright_line,
                "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": "noksu.exe"}
    wrong = {name: strings.get(name) for name, value in expected.items()
             if strings.get(name) != value}
    assert not wrong, f"VERSIONINFO strings {wrong}, expected {expected}"


def test_every_version_of_the_program_agrees(version_resource):
    """CMake's version is the one the exe, the AppStream metadata, the
    Debian changelog and the Info box give."""
    version = cmake_version()
    metainfo = ElementTree.parse(ROOT / "data/fi.ukkoviisari.noksu.metainfo.xml")
    changelog = (ROOT / "data/debian/changelog").read_text()
    seen = {
        "VERSIONINFO FILEVERSION": fixed_file_version(version_resource),
        "metainfo's newest release": metainfo.find("releases/release").get("version"),
        "Debian changelog": re.match(r"noksu \(([^)]+)\)", changelog).group(1),
        "Info text": re.fullmatch(r"Noksu (\S+) by Ukko Viisari", INFO_TEXT).group(1),
    }
    # Windows' versions have four numbers: the ones CMake's leaves out are 0.
    windows_version = ".".join((version.split(".") + ["0"] * 3)[:4])
    wrong = {where: found for where, found in seen.items()
             if found != (windows_version if where.startswith("VERSIONINFO") else version)}
    assert not wrong, f"CMake's version is {version}; elsewhere: {wrong}"


def build_folders(noksu_exe):
    """The folders the exe was built from, as its build names them: the
    source tree, the build folder and the toolkit's prefix (where it is
    linked and where it truly is)."""
    folders = {ROOT, noksu_exe.parent}
    cache = noksu_exe.parent / "CMakeCache.txt"
    settings = dict(re.findall(r"^(\w+):[A-Z]+=(.*)$", cache.read_text(), re.MULTILINE)) \
        if cache.exists() else {}
    if settings.get("CMAKE_HOME_DIRECTORY"):
        folders.add(Path(settings["CMAKE_HOME_DIRECTORY"]))
    if settings.get("wxWidgets_CONFIG_EXECUTABLE"):
        folders.add(Path(settings["wxWidgets_CONFIG_EXECUTABLE"]).parent.parent)
    return {str(path) for folder in folders for path in (folder, folder.resolve())}


def texts(content):
    """The runs of printable text in the bytes, as narrow strings and as the
    toolkit's wide ones."""
    narrow = re.findall(rb"[\x20-\x7e]{4,}", content)
    wide = re.findall(rb"(?:[\x20-\x7e]\x00){4,}", content)
    return [t.decode() for t in narrow] + [t.decode("utf-16-le") for t in wide]


def recorded_paths(noksu_exe):
    """The places of the build that the exe names as paths: a build folder
    standing whole at the start of a path (so /src is not found in the
    toolkit's own remapped .../dfsg/src/common), or the toolkit's build
    folder, which build-wx makes under a random name."""
    whole = "|".join(re.escape(folder) for folder in sorted(build_folders(noksu_exe)))
    path = re.compile(rf"(?<![\w.+~/-])(?:{whole})(?=/|$)|(?<![\w.+~-])/\S*/noksu-wxmsw\.\w+")
    return sorted({found for text in texts(noksu_exe.read_bytes()) for found in path.findall(text)})


def test_exe_holds_no_build_paths_nor_link_time(noksu_exe, headers):
    # Both would make two builds of the same sources differ.
    inside = recorded_paths(noksu_exe)
    assert not inside, f"{noksu_exe} holds the build paths {inside} " \
                       f"(its build's folders: {sorted(build_folders(noksu_exe))})"
    stamp = re.search(r"^Time/Date\s+(.*)$", headers, re.MULTILINE)
    assert stamp and stamp.group(1).strip().startswith("Thu Jan  1 00:00:00 1970"), \
        f"the PE header has a link time: {stamp and stamp.group(0)}"


def test_exe_is_hardened(noksu_exe, headers):
    """ASLR (64-bit) and DEP, and GCC's stack protector and fortified calls:
    a stripped exe shows the last two by the messages of libssp's checks,
    which are linked in only when something calls them."""
    flags = int(re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", headers, re.MULTILINE)
                .group(1), 16)
    wanted = {"HIGH_ENTROPY_VA": 0x20, "DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100}
    missing = [name for name, bit in wanted.items() if not flags & bit]
    assert not missing, f"DllCharacteristics 0x{flags:x} lacks {missing}"
    content = noksu_exe.read_bytes()
    checks = {"the stack protector": b"*** stack smashing detected ***",
              "fortified calls": b"*** buffer overflow detected ***"}
    absent = [name for name, message in checks.items() if message not in content]
    assert not absent, f"{noksu_exe} is built without {absent}"
