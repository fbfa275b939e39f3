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
from desktop.clock import Clock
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
    """The program is built with AddressSanitizer: valgrind cannot run it,
    and it takes longer to end (LeakSanitizer looks through the heap)."""
    needed = subprocess.run(["readelf", "-d", noksu], capture_output=True, text=True).stdout
    return "libasan." in needed


def end_clock(clock):
    """A clock at the end of its test: closed by the window manager if it
    still runs; it must end with status 0 and say nothing alarming. How it
    ended is the test's to check where the test ended it and saw it end."""
    if clock.process is None or not clock.checked_at_end:
        if clock.process is not None:
            clock.stop()
        return
    if clock.status_seen:
        assert not clock.alarming_stderr(), f"the clock said on stderr: {clock.stderr}"
        return
    if clock.running():
        clock.session.close_window(clock.window)
    status = clock.wait_exit()
    if status is None:
        clock.stop()
        pytest.fail(f"the clock still ran {clock.exit_seconds}s after the window "
                    f"manager closed it", pytrace=False)
    assert status == 0, f"the clock ended with status {status}; stderr: {clock.stderr}"
    assert not clock.alarming_stderr(), f"the clock said on stderr: {clock.stderr}"


@pytest.fixture
def start_clock(noksu, sanitized):
    """Starts clocks: start_clock(session, **options) gives a started
    desktop.clock.Clock (options as its constructor takes). Each is ended
    and checked after the test (see end_clock); a test that ends one
    itself in another way sets its checked_at_end to False."""
    started = []

    def start(session, **options):
        options.setdefault("exit_seconds", 3 if sanitized else 1)
        clock = Clock(session, options.pop("program", noksu),
                      name=options.pop("name", f"clock{len(started) + 1}"), **options)
        clock.checked_at_end = True
        started.append(clock)
        return clock.start()

    yield start
    for clock in started:
        end_clock(clock)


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
