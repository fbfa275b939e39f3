# SPDX-License-Identifier: MIT
"""The real noksu over a long run and when its X server goes away. The long
run is hours of the clock's time in seconds, with libfaketime speeding up
the clock the program sees, its timers included: its memory must stay
flat. An X server ended under it must end it, not leave it hanging."""

import re
import signal
import statistics

import pytest

import desktop
from desktop.processes import memory_kib, wait_until

TIME = re.compile(r"\d\d:\d\d:\d\d")


# ----------------------------------------------------------------------------
# a long run
# ----------------------------------------------------------------------------

# 1440 times as fast: a day in a minute, six hours in the 15 samples taken
# 24 minutes of its time (a real second) apart. The monotonic clock is sped
# up too, so GLib's timer fires as often as it would over those hours, as
# often as the program can take it.
SPEED = 1440
SAMPLES = 15
SAMPLE_MINUTES = 24
WARM_UP_MINUTES = 72
# Flat: neither the private memory written to nor the resident set grows by
# more than this between the first five and the last five samples. A clock
# that kept 64 bytes a tick grows by megabytes here; allocators and caches
# settle within the warm-up, after which this clock's memory does not move
# by a page.
FLAT_KIB = 256


def memory(pid):
    """(Private_Dirty, Rss) of the process, in KiB."""
    found = memory_kib(pid)
    return found["Private_Dirty"], found["Rss"]


def seconds_of_day(text):
    hours, minutes, seconds = map(int, text.split(":"))
    return hours * 3600 + minutes * 60 + seconds


def wait_clock_minutes(clock, minutes, seconds=20):
    """Waits until the time the clock shows has gone on by minutes (past
    midnight too); returns the time it shows then."""
    start = seconds_of_day(clock.shown())
    shown = []

    def gone_on():
        shown.append(clock.shown())
        return (seconds_of_day(shown[-1]) - start) % 86400 >= minutes * 60 and shown[-1]
    return wait_until(f"{minutes} minutes of the clock's time", seconds, gone_on,
                      seen=lambda: f"it shows {shown[-1]}")


def growth(values):
    """The median of the last five values less the median of the first five."""
    return statistics.median(values[-5:]) - statistics.median(values[:5])


@pytest.mark.timeout(120)
def test_memory_stays_flat_over_hours_of_clock_time(x11, start_clock, fake_time, sanitized):
    clock = start_clock(x11, name="long-run", env=fake_time.env(FAKETIME_CACHE_DURATION="1"))
    # It starts at the speed of the real clock, and is sped up once it shows
    # the time: a program starting up on a clock that runs this fast gets a
    # tick due at every turn of its loop, before its window is even mapped.
    wait_until("the time shown", 5, lambda: TIME.fullmatch(clock.shown()))
    fake_time.set(f"+0 x{SPEED}")
    first = wait_clock_minutes(clock, WARM_UP_MINUTES)
    samples = []
    for _ in range(SAMPLES):
        samples.append(memory(clock.pid))
        last = wait_clock_minutes(clock, SAMPLE_MINUTES)
    hours = SAMPLES * SAMPLE_MINUTES // 60
    # The waits above saw it run; a time that stood still fails there.
    assert TIME.fullmatch(last) and last != first, f"the clock ran from {first} to {last}"

    clock.end_with_sulje()
    if sanitized:
        pytest.skip("memory not judged: AddressSanitizer keeps what is freed in quarantine")
    dirty = [d for d, _ in samples]
    rss = [r for _, r in samples]
    assert growth(dirty) <= FLAT_KIB, \
        f"its private memory grew {growth(dirty)} KiB over {hours} hours of its time " \
        f"(from {first} to {last}); Private_Dirty a sample apart, in KiB: {dirty}"
    assert growth(rss) <= FLAT_KIB, \
        f"its resident memory grew {growth(rss)} KiB over {hours} hours of its time " \
        f"(from {first} to {last}); Rss a sample apart, in KiB: {rss}"


# ----------------------------------------------------------------------------
# the X server gone
# ----------------------------------------------------------------------------

@pytest.fixture
def own_x11():
    """An X session of the test's own, which the test ends."""
    with desktop.session("x11-openbox") as session:
        yield session


def just_running(session, clock):
    pass


def showing_info(session, clock):
    clock.choose("Info")
    session.wait_for_window("NoksuInfo", 10)


@pytest.mark.parametrize("doing, number", [
    (just_running, signal.SIGKILL),
    (showing_info, signal.SIGKILL),
    (just_running, signal.SIGTERM),
], ids=["killed-while-running", "killed-while-info-box-shows", "terminated-while-running"])
def test_x_server_gone_ends_the_clock(own_x11, start_clock, doing, number):
    clock = start_clock(own_x11, name="x-gone")
    # The session ends under the clock: its end is judged here.
    clock.checked_at_end = False
    doing(own_x11, clock)
    own_x11.kill_server(number)
    status = clock.wait_exit(5)
    assert status is not None, \
        f"the clock still runs 5 s after the X server ended; stderr: {clock.stderr}"
    # Ended by the toolkit, not by a signal it did not expect (which
    # subprocess gives as the signal's number, negative).
    assert status >= 0, \
        f"the clock was ended by signal {signal.Signals(-status).name}; stderr: {clock.stderr}"
