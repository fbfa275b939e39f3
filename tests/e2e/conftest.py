# SPDX-License-Identifier: MIT
"""The sessions and the clock the end-to-end tests ask for.

A test names what it needs: `x11` (a private X session with openbox),
`wayland` (a private Wayland session with sway), `session` (every kind of
session a behaviour must hold in), and `start_clock` or `clock` for a
started clock in it. Everything a test started ends with it; a clock
still running then is closed by the window manager and must end with
status 0 and a clean stderr."""

import subprocess

import pytest

import desktop
from desktop.faketime import FakeTime

# The sessions a behaviour that must hold everywhere is tried in.
SESSIONS = ["x11-openbox", "wayland-sway"]


@pytest.fixture(scope="module")
def x11():
    """A private X session (Xvfb, openbox, a D-Bus session), one for the
    tests of a module."""
    with desktop.session("x11-openbox") as session:
        yield session


@pytest.fixture(scope="module")
def wayland():
    """A private Wayland session (headless sway, a D-Bus session), one for
    the tests of a module."""
    with desktop.session("wayland-sway") as session:
        yield session


@pytest.fixture(scope="module", params=SESSIONS)
def session(request):
    """Each kind of session in turn, one for the tests of a module."""
    with desktop.session(request.param) as started:
        yield started


@pytest.fixture(scope="session")
def sanitized(noksu):
    """The program is built with AddressSanitizer: valgrind cannot run it."""
    needed = subprocess.run(["readelf", "-d", noksu], capture_output=True, text=True).stdout
    return "libasan." in needed


@pytest.fixture
def start_clock(clocks, noksu):
    """Starts clocks of the program under test: start_clock(session,
    **options) gives a started desktop.clock.Clock, checked at the end of
    the test (see the fixture clocks)."""
    def start(session, **options):
        return clocks(session, options.pop("program", noksu), **options)
    return start


@pytest.fixture
def clock(session, start_clock):
    """A started clock in each kind of session."""
    return start_clock(session)


@pytest.fixture
def x11_clock(x11, start_clock):
    """A started clock in the X session."""
    return start_clock(x11)


@pytest.fixture
def fake_time(tmp_path):
    """A desktop.faketime.FakeTime in the test's folder: the time of the
    clocks started with its env(), moved by the test."""
    try:
        return FakeTime(tmp_path)
    except FileNotFoundError as missing:
        pytest.fail(str(missing), pytrace=False)


@pytest.fixture
def wayland_clock(wayland, start_clock):
    """A started clock in the Wayland session."""
    return start_clock(wayland)
