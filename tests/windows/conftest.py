# SPDX-License-Identifier: MIT
"""The Wine session and the Windows clock the tests of the Windows program
ask for: `wine` (a private X session with a Wine prefix of its own),
`start_clock` for a started clock in it, and `zone` for a system time zone
of a clock's own. Everything a test started ends with it; a clock still
running then is closed by the window manager and must end with status 0."""

from datetime import timedelta, timezone

import pytest

import desktop
from desktop.clock import Clock
from desktop.zones import PrivateZone, namespace_problem

# The clock shows local time. Wine hands TZ on to Windows programs, whose C
# runtime reads it in its own format (a name like Europe/Helsinki is not
# understood there and silently means UTC), so the zone is given in the form
# both read alike: half an hour off a whole hour from UTC, and no summer time.
TZ = "IST-5:30"
IST = timezone(timedelta(hours=5, minutes=30))


@pytest.fixture(scope="module")
def wine():
    """A private X session (Xvfb, openbox) with a new Wine prefix and its
    Wine server, one for the tests of a module."""
    with desktop.session("wine") as session:
        yield session


def end_clock(clock):
    """A clock at the end of its test must end with status 0 once the window
    manager has closed it. (Its stderr is Wine's as much as its own.)"""
    if not clock.checked_at_end:
        clock.stop()
        return
    status = clock.end()
    if status is None:
        pytest.fail(f"the clock still ran {clock.exit_seconds}s after the window "
                    f"manager closed it", pytrace=False)
    assert status == 0, f"the clock ended with status {status}; stderr: {clock.stderr}"


@pytest.fixture
def start_clock(noksu_exe):
    """Starts clocks: start_clock(wine, **options) gives a started
    desktop.clock.Clock running the Windows program (options as its
    constructor takes; TZ is IST-5:30 unless env says otherwise). Each is
    ended and checked after the test (see end_clock); a test that ends one
    and checks its end itself sets its checked_at_end to False."""
    started = []

    def start(session, **options):
        options.setdefault("env", {"TZ": TZ})
        options.setdefault("tz", IST)
        # Wine starts a program slowly, and ends it slowly.
        options.setdefault("window_seconds", 60)
        options.setdefault("exit_seconds", 15)
        clock = Clock(session, options.pop("program", noksu_exe),
                      name=options.pop("name", f"clock{len(started) + 1}"), **options)
        clock.checked_at_end = True
        # One that does not start has been stopped already.
        started.append(clock.start())
        return clock

    yield start
    for clock in started:
        end_clock(clock)


@pytest.fixture
def zone(tmp_path):
    """A desktop.zones.PrivateZone in the test's folder: the system's time
    zone of the clocks started under its wrapper(), changed by the test."""
    problem = namespace_problem()
    if problem:
        pytest.fail("the system's zone cannot be changed apart from the machine's: "
                    f"no mount namespace of our own: {problem}", pytrace=False)
    return PrivateZone(tmp_path)
