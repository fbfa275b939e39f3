# SPDX-License-Identifier: MIT
"""The Debian packages the run needs, and the programs it measures, built
from the work tree and, with --before, from a git revision."""

import os
import shutil
import subprocess

from . import BEFORE, BUILD, ROOT, log

BEFORE_SOURCE = os.path.join(BUILD, "before-src")
BEFORE_BUILD = os.path.join(BUILD, "before")

# The same for every build, so that noksu and noksu-before differ only in
# their source. The benchmark's own programs are built only when asked for
# (a revision from before that option builds them anyway).
CMAKE_OPTIONS = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF",
                 "-DNOKSU_BENCHMARKS=ON"]

# callgrind counts a tick while the tick's function is on the stack, so the
# work tree's bench/CMakeLists keeps that function from ending in a jump; an
# older one may not. Added to the revision's tick program alone, once its
# CMakeLists has defined it, so that its noksu is built as it always was.
BEFORE_TICK_FLAGS = """\
cmake_language(DEFER CALL set_property TARGET noksu_tick_cost APPEND PROPERTY
    COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-optimize-sibling-calls>)
"""


def install_packages():
    """The Debian packages the run needs that are missing, installed by the
    project's own installer (scripts/lib.sh)."""
    subprocess.run(["bash", "-c", 'source "$0" && noksu_install_packages '
                    '"${NOKSU_BUILD_PACKAGES[@]}" "${NOKSU_BENCH_PACKAGES[@]}"',
                    os.path.join(ROOT, "scripts", "lib.sh")], check=True)


def cmake_build(source, binary, targets, options=()):
    """Configures the project in `source` with the bench's options and builds
    `targets` in `binary`."""
    log("building in %s" % os.path.relpath(binary, ROOT))
    quiet = dict(stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", source, "-B", binary] + CMAKE_OPTIONS + list(options),
                   check=True, **quiet)
    subprocess.run(["cmake", "--build", binary, "-j2", "--target"] + targets, check=True,
                   **quiet)


def build():
    """Builds noksu and the bench programs in build-bench/ from the root
    CMakeLists, which adds bench/."""
    binary = os.path.join(BUILD, "root")
    noksu_dir, bench_dir = binary, os.path.join(binary, "bench")
    cmake_build(ROOT, binary, ["noksu", "noksu_floor", "noksu_floor_ticking", "noksu_tick_cost",
                               "noksu_mapwait"])
    return {
        "noksu": os.path.join(noksu_dir, "noksu"),
        "floor": os.path.join(bench_dir, "noksu_floor"),
        "tickfloor": os.path.join(bench_dir, "noksu_floor_ticking"),
        "tick_cost": os.path.join(bench_dir, "noksu_tick_cost"),
        "mapwait": os.path.join(bench_dir, "noksu_mapwait"),
    }


def commit_of(revision):
    return subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", revision + "^{commit}"],
                          check=True, stdout=subprocess.PIPE).stdout.decode().strip()


def extract(commit):
    """The commit's files, fresh in build-bench/before-src/."""
    # The files come with the commit's time, older than whatever was built
    # from another commit before: the build folder goes with them.
    shutil.rmtree(BEFORE_SOURCE, ignore_errors=True)
    shutil.rmtree(BEFORE_BUILD, ignore_errors=True)
    os.makedirs(BEFORE_SOURCE)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", BEFORE_SOURCE], stdin=archive.stdout, check=True)
    archive.stdout.close()
    if archive.wait() != 0:
        raise RuntimeError("git archive %s failed" % commit)


def before_source(revision):
    """The project's files at `revision`, in build-bench/before-src/, and the
    commit they are from. Taken with git archive rather than a worktree, so
    that the repository's list of worktrees is left alone; kept while the
    commit stays the same, so that the next run rebuilds nothing."""
    commit = commit_of(revision)
    stamp = os.path.join(BEFORE_SOURCE, ".bench-commit")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == commit:
                return commit
    log("taking %s (%s) into %s" % (revision, commit[:10], os.path.relpath(BEFORE_SOURCE, ROOT)))
    extract(commit)
    with open(stamp, "w") as f:
        f.write(commit + "\n")
    return commit


def build_before(revision):
    """Builds noksu and its tick program as they were at `revision`, in
    build-bench/before/; gives their paths and the commit."""
    commit = before_source(revision)
    os.makedirs(BEFORE_BUILD, exist_ok=True)
    flags = os.path.join(BEFORE_BUILD, "tick-flags.cmake")
    with open(flags, "w") as f:
        f.write(BEFORE_TICK_FLAGS)
    cmake_build(BEFORE_SOURCE, BEFORE_BUILD, ["noksu", "noksu_tick_cost"],
                ["-DCMAKE_PROJECT_INCLUDE=" + flags])
    return {
        BEFORE: os.path.join(BEFORE_BUILD, "noksu"),
        "tick_cost-before": os.path.join(BEFORE_BUILD, "bench", "noksu_tick_cost"),
    }, commit
