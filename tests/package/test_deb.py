# SPDX-License-Identifier: MIT
"""The Debian package that cpack -G DEB makes from a build folder: what
Debian's own checkers say of it (lintian, hardening-check, man), its licence,
its versions and its files; then, as root, installed with apt: its files in
place, its desktop entry and metadata valid, its window matched to its
desktop entry, and nothing of it left once it is removed."""

import configparser
import fcntl
import gzip
import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from email.utils import parsedate_to_datetime
from pathlib import Path

import pytest
from debian.copyright import Copyright
from debian.deb822 import Deb822
from debian.debfile import DebFile
from PIL import Image

from desktop.clock import INFO_TEXT, TITLE
from desktop.processes import require, wait_until
from desktop.wayland import WaylandSession
from desktop.x11 import XSession

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = "noksu"
APP_ID = "fi.ukkoviisari.noksu"
# The copyright holder and maintainer: the author the Info box names.
AUTHOR = INFO_TEXT.split(" by ")[1]

CHANGELOG = ROOT / "data/debian/changelog"
METAINFO_SOURCE = ROOT / f"data/{APP_ID}.metainfo.xml"

BINARY = "/usr/bin/noksu"
APPLICATIONS = "/usr/share/applications"
DESKTOP = f"{APPLICATIONS}/{APP_ID}.desktop"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_THEME = "/usr/share/icons/hicolor"
SVG_ICON = f"{ICON_THEME}/scalable/apps/{APP_ID}.svg"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
MAN_PAGE = "/usr/share/man/man1/noksu.1.gz"
DOCS = f"/usr/share/doc/{PACKAGE}"


def png_icon(size):
    return f"{ICON_THEME}/{size}x{size}/apps/{APP_ID}.png"


FILES = {BINARY, DESKTOP, METAINFO, SVG_ICON, *map(png_icon, ICON_SIZES), MAN_PAGE,
         f"{DOCS}/copyright", f"{DOCS}/changelog.gz"}

# Left while a run has the package installed: a later run that finds the
# package and this file knows it is the leftover of a run that was killed
# before it could remove it.
MARKER = Path("/var/tmp/noksu-package-test.installed")
# Runs of these tests, from other work trees too, take turns with it.
LOCK = Path("/run/lock/noksu-package-test.lock")

# The build the first test sets up takes a minute or two, longer on a busy
# machine; apt may wait for another package manager.
pytestmark = pytest.mark.timeout(900)


# The Debian packages of the tools the tests run.
PACKAGES = {"cmake": "cmake", "dpkg": "dpkg", "dpkg-deb": "dpkg", "dpkg-shlibdeps": "dpkg-dev",
            "lintian": "lintian", "hardening-check": "devscripts", "man": "man-db",
            "appstreamcli": "appstream", "dpkg-parsechangelog": "dpkg-dev",
            "apt-get": "apt", "dpkg-query": "dpkg", "desktop-file-validate": "desktop-file-utils",
            "ldd": "libc-bin"}


def need_tools(*tools):
    require({tool: PACKAGES[tool] for tool in tools})


def run(argv, env=None, **kwargs):
    """Runs a tool (env: variables added to ours); its CompletedProcess,
    the output as text."""
    return subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True,
                          env=None if env is None else {**os.environ, **env}, **kwargs)


def run_or_fail(what, argv, **kwargs):
    result = run(argv, **kwargs)
    if result.returncode != 0:
        pytest.fail(f"{what} failed (status {result.returncode}):\n"
                    f"{result.stdout[-3000:]}{result.stderr[-3000:]}", pytrace=False)
    return result


# ----------------------------------------------------------------------------
# the package, built
# ----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def package_build(request):
    """The build folder, configured (writing out its compile commands) and
    built; a build with nothing to do is quick."""
    need_tools("cmake")
    folder = (request.config.getoption("--package-build") or ROOT / "build-pkg").resolve()
    run_or_fail("configuring", ["cmake", "-S", ROOT, "-B", folder, "-DBUILD_TESTING=OFF",
                                "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
    run_or_fail("building", ["cmake", "--build", folder, "--parallel", os.cpu_count()])
    return folder


@pytest.fixture(scope="module")
def cmake_cache(package_build):
    """The build's CMake cache, NAME: value."""
    cache = {}
    for line in (package_build / "CMakeCache.txt").read_text().splitlines():
        name, sep, value = line.partition("=")
        if sep and not line.startswith(("#", "//")):
            cache[name.split(":")[0]] = value
    return cache


@pytest.fixture(scope="module")
def deb(package_build, cmake_cache, tmp_path_factory):
    """The package file, made by cpack -G DEB from the build folder."""
    need_tools("dpkg", "dpkg-deb", "dpkg-shlibdeps")
    out = tmp_path_factory.mktemp("cpack")
    run_or_fail("cpack", [cmake_cache["CMAKE_CPACK_COMMAND"], "-G", "DEB",
                          "--config", package_build / "CPackConfig.cmake", "-B", out])
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    path = out / f"{PACKAGE}_{cmake_cache['CMAKE_PROJECT_VERSION']}_{architecture}.deb"
    if not path.exists():
        pytest.fail(f"cpack made no {path.name}, only {sorted(p.name for p in out.iterdir())}",
                    pytrace=False)
    return path


@pytest.fixture(scope="module")
def control(deb):
    return DebFile(deb).debcontrol()


@pytest.fixture(scope="module")
def tree(deb, tmp_path_factory):
    """The package's files, unpacked."""
    folder = tmp_path_factory.mktemp("tree")
    run_or_fail("dpkg-deb -x", ["dpkg-deb", "-x", deb, folder])
    return folder


def unpacked(tree, path):
    return tree / path.lstrip("/")


# ----------------------------------------------------------------------------
# what Debian's checkers say
# ----------------------------------------------------------------------------

def test_lintian_finds_nothing(deb):
    need_tools("lintian")
    result = run(["lintian", "--fail-on", "error,warning", deb])
    findings = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert result.returncode in (0, 1), f"lintian did not run: {result.stderr}"
    assert not findings, "lintian's errors and warnings:\n" + "\n".join(findings)


@dataclass
class Hardening:
    """What hardening-check -v says of a program: each check's verdict, the
    functions it found unprotected, and its whole output for messages."""
    verdicts: dict
    unprotected: set
    output: str


@pytest.fixture(scope="module")
def hardening(tree):
    need_tools("hardening-check")
    output = run(["hardening-check", "--verbose", unpacked(tree, BINARY)]).stdout
    verdicts = dict(re.findall(r"^ (\S[^:]*): (.*)$", output, re.M))
    unprotected = set(re.findall(r"^\tunprotected: (\S+)$", output, re.M))
    return Hardening(verdicts, unprotected, output)


@pytest.mark.parametrize("check", [
    "Position Independent Executable",
    "Stack protected",
    "Read-only relocations",
    "Immediate binding",
], ids=["pie", "stack-protector", "relro", "bindnow"])
def test_hardened(hardening, check):
    verdict = hardening.verdicts.get(check)
    assert verdict == "yes", f"{check}: expected yes, hardening-check says {verdict}\n" \
                             f"{hardening.output}"


# What hardening-check finds unprotected in the program where _FORTIFY_SOURCE
# cannot protect it: the copies inside libstdc++'s strings and vectors, whose
# sizes are known only at run time. A call whose size the compiler knew would
# be fortified, and hardening-check would say yes.
UNFORTIFIABLE_COPIES = {"memcpy", "memmove", "wmemcpy"}


def test_fortified(hardening, package_build):
    verdict = hardening.verdicts.get("Fortify Source functions")
    if verdict == "yes":
        return
    # hardening-check says no when it finds only unprotected calls, even when
    # none of them could have been protected.
    assert verdict == "no, only unprotected functions found!" \
        and hardening.unprotected <= UNFORTIFIABLE_COPIES, \
        f"Fortify: expected yes, or no for the copies {sorted(UNFORTIFIABLE_COPIES)} alone; " \
        f"hardening-check says {verdict}\n{hardening.output}"
    commands = json.loads((package_build / "compile_commands.json").read_text())
    ours = [c for c in commands if Path(c["file"]).is_relative_to(ROOT / "src")]
    unfortified = [c["file"] for c in ours if "-D_FORTIFY_SOURCE=2" not in c["command"]]
    assert ours and not unfortified, f"built without -D_FORTIFY_SOURCE=2: {unfortified}"


def test_man_page_renders_without_warnings(tree):
    need_tools("man")
    result = run(["man", "--warnings", "-l", unpacked(tree, MAN_PAGE)],
                 env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
    assert result.returncode == 0 and not result.stderr, \
        f"man --warnings: status {result.returncode}, said:\n{result.stderr}"


def test_metadata_and_desktop_entry_agree(tree):
    # The launchable names an existing desktop entry, the ids match.
    need_tools("appstreamcli")
    result = run(["appstreamcli", "validate-tree", "--no-net", unpacked(tree, "/usr")])
    assert result.returncode == 0, f"appstreamcli validate-tree:\n{result.stdout}{result.stderr}"


# ----------------------------------------------------------------------------
# the licence, the maintainer, the versions, the files
# ----------------------------------------------------------------------------

def words(text):
    return " ".join(text.split())


def test_licence_at_the_root_and_in_the_package(tree):
    licence = (ROOT / "LICENSE").read_text()
    assert licence.startswith("MIT License\n"), f"LICENSE is not the MIT License: {licence[:80]!r}"
    notice = re.search(r"^Copyright \(c\) \d{4}(-\d{4})? (.*)$", licence, re.M)
    assert notice and notice[2] == AUTHOR, \
        f"LICENSE's copyright holder: expected {AUTHOR}, seen {notice and notice[2]}"

    copyright = Copyright(unpacked(tree, f"{DOCS}/copyright").read_text().splitlines(),
                          strict=True)
    texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
    assert words(texts.get("MIT", "")) == words(licence[notice.start():]), \
        "the copyright file's MIT License is not LICENSE's"
    for path, expected in [(DESKTOP, "MIT"), (BINARY, "MIT and wxWindows")]:
        synopsis = copyright.find_files_paragraph(path.lstrip("/")).license.synopsis
        assert synopsis == expected, f"{path}: expected {expected}, the copyright file says " \
                                     f"{synopsis}"
    assert texts.get("wxWindows", "").strip().startswith("wxWindows Library Licence"), \
        "the copyright file does not give the wxWindows Library Licence"

    project_licence = ElementTree.parse(METAINFO_SOURCE).findtext("project_license")
    assert project_licence == "MIT", f"the metadata's project_license: {project_licence}"


def test_maintainer_address_at_the_app_ids_domain(control):
    domain = ".".join(reversed(APP_ID.split(".")[:2]))
    maintainer = control["Maintainer"]
    assert re.fullmatch(rf"{re.escape(AUTHOR)} <[^@>]+@{re.escape(domain)}>",
                        maintainer), f"Maintainer: expected an address at {domain}, " \
                                     f"seen {maintainer}"


def test_versions_agree(cmake_cache, control):
    need_tools("dpkg-parsechangelog")
    changelog = Deb822(run_or_fail("dpkg-parsechangelog", ["dpkg-parsechangelog", "-l",
                                                            CHANGELOG]).stdout)
    releases = ElementTree.parse(METAINFO_SOURCE).findall("releases/release")
    newest = max(releases, key=lambda release: release.get("date"))
    versions = {"CMake": cmake_cache["CMAKE_PROJECT_VERSION"], "changelog": changelog["Version"],
                "metainfo": newest.get("version"), "package": control["Version"]}
    assert len(set(versions.values())) == 1, f"the versions differ: {versions}"
    dated = parsedate_to_datetime(changelog["Date"]).date().isoformat()
    assert dated == newest.get("date"), \
        f"{changelog['Version']} is of {dated} in the changelog, of {newest.get('date')} " \
        "in the metainfo"


@pytest.mark.parametrize("packaged, source", [
    (f"{DOCS}/changelog.gz", CHANGELOG),
    (MAN_PAGE, ROOT / "data/noksu.1"),
], ids=["changelog", "man-page"])
def test_compressed_from_the_repositorys_file(tree, packaged, source):
    assert gzip.decompress(unpacked(tree, packaged).read_bytes()) == source.read_bytes(), \
        f"{packaged} is not {source.relative_to(ROOT)}"


def test_package_holds_its_files_and_no_others(tree):
    held = {"/" + str(path.relative_to(tree)) for path in tree.rglob("*") if not path.is_dir()}
    assert held == FILES, f"missing: {sorted(FILES - held)}; not expected: {sorted(held - FILES)}"


# ----------------------------------------------------------------------------
# installed
# ----------------------------------------------------------------------------

def installed_status():
    return run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE]).stdout


class InstalledPackage:
    """The package, installed with apt."""

    def __init__(self, deb):
        self.deb = deb

    @staticmethod
    def apt(*args):
        # apt waits for another package manager to let go of dpkg's lock.
        return run(["apt-get", "-q", "-y", "-o", "Dpkg::Use-Pty=0",
                    "-o", "DPkg::Lock::Timeout=600", *args],
                   env={"DEBIAN_FRONTEND": "noninteractive"})

    def install(self):
        MARKER.touch()
        result = self.apt("install", self.deb)
        if result.returncode != 0:
            pytest.fail(f"apt-get install {self.deb.name}:\n{result.stdout}{result.stderr}",
                        pytrace=False)

    def remove(self):
        """apt-get remove; its CompletedProcess."""
        result = self.apt("remove", PACKAGE)
        if installed_status() != "installed":
            MARKER.unlink(missing_ok=True)
        return result


def take_turns():
    """The lock that runs of these tests take turns with, held until the
    file returned is closed."""
    lock = open(LOCK, "w")

    def taken():
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
    wait_until(f"another run of the package tests to let go of {LOCK}", 300, taken)
    return lock


@pytest.fixture(scope="module")
def package(deb):
    """The package, to be installed by the tests that need it, and removed
    after the module's tests if one is still installed. Needs root. A noksu
    package that these tests did not install is left alone, and the tests
    are skipped."""
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    need_tools("apt-get", "dpkg-query")
    with take_turns():
        package = InstalledPackage(deb)
        if installed_status() == "installed":
            if not MARKER.exists():
                pytest.skip(f"a {PACKAGE} package that these tests did not install is installed")
            removed = package.remove()
            if installed_status() == "installed":
                pytest.fail("could not remove the package an earlier run left installed:\n"
                            f"{removed.stdout}{removed.stderr}", pytrace=False)
        try:
            yield package
        finally:
            if installed_status() == "installed":
                package.remove()


@pytest.fixture
def installed(package):
    """The package installed for the test: installed once, and again after
    a test that removed it."""
    if installed_status() != "installed":
        package.install()
    return package


def listed_files():
    """The files dpkg has installed for the package, without its folders."""
    listed = run(["dpkg", "-L", PACKAGE]).stdout.splitlines()
    return {path for path in listed if not os.path.isdir(path)}


def test_installed_files(installed):
    listed = listed_files()
    assert listed == FILES, f"dpkg -L: missing {sorted(FILES - listed)}, " \
                            f"not expected {sorted(listed - FILES)}"
    missing = sorted(path for path in FILES if not os.path.isfile(path))
    assert not missing, f"not installed as files: {missing}"
    assert os.access(BINARY, os.X_OK), f"{BINARY} is not executable"


@pytest.mark.parametrize("size", ICON_SIZES, ids=[f"{s}x{s}" for s in ICON_SIZES])
def test_icon_rendered_in_its_size(installed, size):
    with Image.open(png_icon(size)) as image:
        seen = (image.format, image.size)
    assert seen == ("PNG", (size, size)), f"{png_icon(size)}: expected a PNG of {size}x{size}, " \
                                          f"seen {seen}"


def test_scalable_icon_is_svg(installed):
    root = ElementTree.parse(SVG_ICON).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg", f"{SVG_ICON}: root element {root.tag}"


@pytest.mark.parametrize("argv, silent", [
    # Its hints and warnings come with status 0.
    (["desktop-file-validate", DESKTOP], True),
    # It says that it found nothing.
    (["appstreamcli", "validate", "--no-net", "--pedantic", METAINFO], False),
], ids=["desktop-entry", "metainfo"])
def test_installed_file_valid(installed, argv, silent):
    need_tools(argv[0])
    result = run(argv)
    said = result.stdout + result.stderr
    assert result.returncode == 0 and not (silent and said), \
        f"{' '.join(argv)}: status {result.returncode}, said:\n{said}"


def test_loads_wx_from_packages_it_depends_on(installed, control):
    need_tools("ldd")
    loaded = run_or_fail("ldd", ["ldd", BINARY]).stdout
    assert "not found" not in loaded, f"libraries not found:\n{loaded}"
    wx_libraries = re.findall(r"^\s*libwx_\S+ => (\S+)", loaded, re.M)
    assert wx_libraries, f"{BINARY} loads no wxWidgets library:\n{loaded}"
    depends = {d.split()[0] for d in control["Depends"].split(", ")}
    for library in wx_libraries:
        owner = run(["dpkg", "-S", os.path.realpath(library)]).stdout.split(":")[0]
        assert owner in depends, f"{library} comes from {owner or 'no package'}, " \
                                 f"not among Depends: {control['Depends']}"


def desktop_entry():
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(DESKTOP, encoding="utf-8")
    return entry["Desktop Entry"]


def test_desktop_entry_leads_to_program_and_icon(installed):
    entry = desktop_entry()
    # Looked up as a launcher does: an installed package's program is on
    # the PATH of any session.
    program = entry["Exec"].split()[0]
    found = program if program.startswith("/") else shutil.which(program,
                                                               path=os.path.dirname(BINARY))
    assert found == BINARY, f"Exec starts {program}, found as {found}; expected {BINARY}"
    # What the desktop finds under the Icon name: all of the icon, nothing
    # else.
    icons = {str(p) for p in Path(ICON_THEME).glob(f"*/apps/{entry['Icon']}.*")}
    expected = {SVG_ICON, *map(png_icon, ICON_SIZES)}
    assert icons == expected, f"Icon={entry['Icon']} names {sorted(icons)}"


def test_x11_window_leads_to_desktop_entry(installed):
    # The desktop matches a window to the entry named after its WM_CLASS
    # instance, or to the entry whose StartupWMClass is its instance or class.
    with XSession() as session:
        session.launch("noksu", [BINARY])
        window = session.wait_for_window(TITLE, 30)
        instance, klass = session.wm_class(window)
    assert f"{APPLICATIONS}/{instance}.desktop" == DESKTOP, \
        f"WM_CLASS {instance}, {klass} leads to no installed entry; expected {APP_ID}"
    startup = desktop_entry()["StartupWMClass"]
    assert startup in (instance, klass), f"StartupWMClass {startup}, WM_CLASS {instance}, {klass}"


def test_wayland_window_leads_to_desktop_entry(installed):
    # On Wayland the desktop matches a window to the entry named after its
    # app_id. The session runs its programs as a user without privileges.
    with WaylandSession() as session:
        session.launch("noksu", [BINARY])
        window = session.wait_for_window(TITLE, 30)
        app_id = session.view(window).app_id
    assert f"{APPLICATIONS}/{app_id}.desktop" == DESKTOP, \
        f"app_id {app_id} leads to no installed entry; expected {APP_ID}"


def test_remove_leaves_nothing(installed):
    result = installed.remove()
    assert result.returncode == 0, f"apt-get remove {PACKAGE}:\n{result.stdout}{result.stderr}"
    assert installed_status() in ("", "not-installed"), \
        f"dpkg still knows {PACKAGE}: {installed_status()}"
    left = sorted(path for path in FILES if os.path.lexists(path))
    assert not left, f"left after removal: {left}"
