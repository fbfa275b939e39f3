# SPDX-License-Identifier: MIT
"""The Wine session and the Windows clock the tests of the Windows program
ask for: `wine` (a private X session with a Wine prefix of its own) and
`start_clock` for a started clock in it. Everything a test started ends with it; a clock still
running then is closed by the window manager and must end with status 0."""

import subprocess
from datetime import timedelta, timezone

import pytest

import desktop
from desktop.processes import require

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


@pytest.fixture
def start_clock(clocks, noksu_exe):
    """Starts clocks of the Windows program: start_clock(wine, **options)
    gives a started desktop.clock.Clock (TZ is IST-5:30 unless env says
    otherwise), checked at the end of the test (see the fixture clocks)."""
    def start(session, **options):
        options.setdefault("env", {"TZ": TZ})
        options.setdefault("tz", IST)
        # Wine starts a program slowly, and ends it slowly.
        options.setdefault("window_seconds", 60)
        options.setdefault("exit_seconds", 15)
        return clocks(session, options.pop("program", noksu_exe), **options)
    return start


@pytest.fixture(scope="session")
def headers(noksu_exe):
    """What MinGW's objdump says of the executable's headers."""
    objdump = "x86_64-w64-mingw32-objdump"
    require({objdump: "binutils-mingw-w64-x86-64"})
    result = subprocess.run([objdump, "-p", noksu_exe], capture_output=True, text=True)
    assert result.returncode == 0, f"objdump -p {noksu_exe}: {result.stderr}"
    return result.stdout
