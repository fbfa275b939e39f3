# SPDX-License-Identifier: MIT
"""What the outside tests share: the programs under test, given on the
command line; the clocks started, each checked as it ends; the system's
time zone of a clock's own; and the end of the test process."""

import signal
from pathlib import Path

import pytest

from desktop.clock import Clock
from desktop.zones import PrivateZone, namespace_problem

ROOT = Path(__file__).resolve().parent.parent


def pytest_addoption(parser):
    group = parser.getgroup("noksu")
    group.addoption("--noksu", metavar="PATH", type=Path,
                    help="the Linux program under test (default: build-tests/noksu)")
    group.addoption("--noksu-exe", metavar="PATH", type=Path,
                    help="the Windows program under test "
                         "(default: build-windows/noksu.exe)")
    group.addoption("--package-build", metavar="DIR", type=Path,
                    help="the build folder the Debian package is made from; it is "
                         "configured and built first (default: build-pkg)")


def pytest_configure(config):
    # A run ended from outside tears its sessions down as one that ends by
    # itself does: pytest does that for KeyboardInterrupt.
    def interrupt(number, frame):
        raise KeyboardInterrupt(f"signal {number}")
    signal.signal(signal.SIGTERM, interrupt)


def program(request, option, default):
    path = request.config.getoption(option) or ROOT / default
    if not path.exists():
        pytest.fail(f"{path} not found: build it, or name it with {option}", pytrace=False)
    return path.resolve()


@pytest.fixture(scope="session")
def noksu(request):
    """The Linux program under test."""
    return program(request, "--noksu", "build-tests/noksu")


@pytest.fixture(scope="session")
def noksu_exe(request):
    """The Windows program under test."""
    return program(request, "--noksu-exe", "build-windows/noksu.exe")


@pytest.fixture
def clocks():
    """Starts clocks: clocks(session, program, **options) gives a started
    desktop.clock.Clock (options as its constructor takes). After the test
    each must end as Clock.end_checked says; a test that ends one in
    another way sets its checked_at_end to False."""
    started = []

    def start(session, program, **options):
        clock = Clock(session, program, name=options.pop("name", f"clock{len(started) + 1}"),
                      **options)
        started.append(clock)
        return clock.start()

    yield start
    failures = []
    for clock in started:
        try:
            clock.end_checked()
        except AssertionError as failure:
            failures.append(str(failure))
    if failures:
        pytest.fail("\n".join(failures), pytrace=False)


@pytest.fixture
def zone(tmp_path):
    """A desktop.zones.PrivateZone in the test's folder: the system's time
    zone of the clocks started under its wrapper(), changed by the test."""
    problem = namespace_problem()
    if problem:
        pytest.fail("the system's zone cannot be changed apart from the machine's: "
                    f"no mount namespace of our own: {problem}", pytrace=False)
    return PrivateZone(tmp_path)
