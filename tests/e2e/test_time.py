# SPDX-License-Identifier: MIT
"""The time the clock shows, read from its accessibility tree (and from the
screen where the clock is held up and cannot answer), against the clock of
the system it runs on: as it is, held up, with the system's time zone
changed under it, and moved with libfaketime past midnight, back and
forth, and through the night summer time ends."""

import copy
import signal
import time
from datetime import datetime
from zoneinfo import ZoneInfo

import pytest

from desktop.judge import Reading
from desktop.processes import now_us, poll, wait_until


# ----------------------------------------------------------------------------
# judging what the clock showed
# ----------------------------------------------------------------------------

def as_before(before, done):
    """A test of a reading: the time as the clock stood before a change
    (before, a copy of its judge then), for a second no later than the one the
    change was done in (done, microseconds since the epoch). A later second
    shown that way was ticked past the change. Judged by what is shown, not
    by how soon: a loaded machine may hold a tick up, never change it."""
    last = done // 1_000_000
    shown = {before.time_at(second) for second in range(last - 3, last + 1)}
    return lambda reading: reading.text in shown


def check_readings(clock, readings, earlier=None):
    """Every reading is the time within a second. With earlier (a test of a
    reading), readings it accepts may come first, until the first that is
    the time, which must come. Returns when that first reading was taken."""
    wrong, first = [], None
    for reading in readings:
        if clock.judge.right(reading):
            first = first or reading.before
        elif first is None and earlier is not None and earlier(reading):
            continue
        else:
            wrong.append(clock.judge.wrong(reading))
    assert readings and not wrong, \
        f"{len(wrong)} of {len(readings)} readings wrong: {'; '.join(wrong[:5])}"
    if earlier is not None:
        assert first is not None, f"none of {len(readings)} readings is the time: " \
                                  f"{' '.join(shown_in_turn(readings))}"
    return first


def shown_in_turn(readings):
    """The times the readings found, each once in the order shown."""
    shown = []
    for reading in readings:
        if not shown or shown[-1] != reading.text:
            shown.append(reading.text)
    return shown


# ----------------------------------------------------------------------------
# the clock as it is
# ----------------------------------------------------------------------------

def test_time_shown_is_the_systems_and_goes_on(x11_clock):
    readings = x11_clock.record(2.5)
    check_readings(x11_clock, readings)
    assert len(shown_in_turn(readings)) >= 2, \
        f"in 2.5 s the time shown stayed {readings[0].text}"


def test_held_up_clock_shows_the_time_at_once_when_it_goes_on(x11_clock, tmp_path):
    # No tick comes while the process is stopped; the first one after it
    # goes on shows the time as it is then, not the next of those missed.
    clock = x11_clock
    stopped = now_us()
    held = clock.judge.expected(Reading(stopped, stopped, ""))
    seen = []

    def picture_held_up():
        # The tree cannot be asked: the program answers nothing while it is
        # held. A picture taken 3 s on has missed ticks; a misread digit is
        # read again from a new one.
        reading, path = clock.read_screen()
        seen.append((reading.text, path))
        return reading.before - stopped >= 3_000_000 and reading.text in held

    def last_seen():
        text, path = seen[-1]
        return f"'{text}' in {clock.keep(path, tmp_path)}"

    clock.process.signal(signal.SIGSTOP)
    try:
        wait_until(f"a picture of the clock held up 3 s showing {'/'.join(held)}", 10,
                   picture_held_up, seen=last_seen)
    finally:
        clock.process.signal(signal.SIGCONT)
    check_readings(clock, clock.record(1.5), lambda r: r.text in held)
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# the system's time zone changed under the clock
# ----------------------------------------------------------------------------

# Each change, one after the other from UTC: what it is, the change, and the
# zone then shown.
ZONE_CHANGES = [
    ("pointed at a zone hours away", lambda z: z.link("Asia/Tokyo"), "Asia/Tokyo"),
    ("pointed back", lambda z: z.link("Etc/UTC"), "Etc/UTC"),
    ("a copy of a zone half an hour off", lambda z: z.copy("America/St_Johns"),
     "America/St_Johns"),
    ("pointed at a zone another hour away", lambda z: z.link("Europe/Helsinki"),
     "Europe/Helsinki"),
    ("its zone file updated", lambda z: z.update("Europe/Helsinki", "Asia/Kolkata"),
     "Asia/Kolkata"),
    ("its zone file written over", lambda z: z.rewrite("Europe/Helsinki", "Pacific/Chatham"),
     "Pacific/Chatham"),
]


@pytest.mark.timeout(120)
def test_change_of_system_zone_shows_from_the_next_second(x11, start_clock, zone):
    # One clock through every change: one that stops watching after the
    # first would still pass each change alone.
    zone.link("Etc/UTC")
    clock = start_clock(x11, name="zone", wrapper=["env", "-u", "TZ", *zone.wrapper()],
                        tz="Etc/UTC")
    clock.check_time()
    failed = []
    for name, change, shown in ZONE_CHANGES:
        before = copy.copy(clock.judge)
        change(zone)
        clock.judge.tz = shown
        try:
            # From the first tick of the next second on.
            check_readings(clock, clock.record(2.5), as_before(before, now_us()))
        except AssertionError as failure:
            failed.append(f"/etc/localtime {name}: {failure}")
    assert not failed, "\n".join(failed)
    clock.end_with_sulje()


def test_with_tz_set_a_change_of_system_zone_changes_nothing(x11, start_clock, zone):
    zone.link("Etc/UTC")
    clock = start_clock(x11, name="zone-tz", wrapper=zone.wrapper(),
                        env={"TZ": "Europe/Paris"}, tz="Europe/Paris")
    clock.check_time()
    zone.link("Asia/Tokyo")
    check_readings(clock, clock.record(2.5))
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# the clock moved with libfaketime
# ----------------------------------------------------------------------------

def offset_to(tz, local):
    """The seconds from now to that local time (ISO) in the zone tz (the
    first of a local time that comes twice)."""
    at = datetime.fromisoformat(local).replace(tzinfo=ZoneInfo(tz)).timestamp()
    return int(at) - int(time.time())


def set_clock(clock, fake_time, tz, local):
    """From now on the clock's time runs from that local time in tz."""
    clock.judge.offset, clock.judge.tz = offset_to(tz, local), tz
    fake_time.set_offset(clock.judge.offset)


def start_faked(x11, start_clock, fake_time, tz, local):
    """A clock in the zone tz, set to that local time once its window is up:
    however long the start takes, what comes next is there to watch. The
    clock, and a test of what it may show until it shows the time it was
    set to."""
    offset = offset_to(tz, local)
    fake_time.set_offset(offset)
    clock = start_clock(x11, name="faked", tz=tz, offset=offset, env={
        "TZ": tz,
        # libfaketime reads the file at every look at the clock. The
        # monotonic clock, which paces GLib's timers, is left as it is:
        # setting the system's clock never moves it. (Moved back with the
        # rest, it would hold the timer up until it had caught up again:
        # an hour without a tick.)
        **fake_time.env(FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")})
    before = copy.copy(clock.judge)
    set_clock(clock, fake_time, tz, local)
    return clock, as_before(before, now_us())


# Watched from three seconds before: the time shown goes from one time to
# the next as the clock's does.
@pytest.mark.parametrize("tz, local, in_turn", [
    ("UTC", "2026-12-31 23:59:57", ("23:59:59", "00:00:00")),
    # Summer time ends in Finland on the last Sunday of October at 04:00,
    # when the clocks go back to 03:00.
    ("Europe/Helsinki", "2026-10-25 03:59:57", ("03:59:59", "03:00:00")),
], ids=["past-midnight-and-new-year", "helsinki-summer-time-ends"])
def test_time_shown_follows_the_clock_through(x11, start_clock, fake_time, tz, local, in_turn):
    clock, earlier = start_faked(x11, start_clock, fake_time, tz, local)
    readings = clock.record(4)
    check_readings(clock, readings, earlier)
    shown = shown_in_turn(readings)
    assert any(tuple(shown[i:i + 2]) == in_turn for i in range(len(shown))), \
        f"expected {' then '.join(in_turn)}; shown in turn: {' '.join(shown)}"
    clock.end_with_sulje()


# Where the clock runs from, and where it is set while the program runs.
@pytest.mark.parametrize("start, to", [
    ("2026-12-11 10:00:05", "2026-12-11 08:58:50"),
    ("2026-06-15 12:00:01", "2026-06-15 11:59:58"),
    ("2026-12-11 10:00:05", "2026-12-11 15:30:00"),
    ("2026-06-15 11:59:55", "2026-06-15 12:00:03"),
], ids=["back-an-hour-and-more", "back-seconds-across-a-minute",
        "forward-some-hours", "forward-seconds-across-a-minute"])
def test_clock_set_while_running_is_followed_within_a_second(x11, start_clock, fake_time,
                                                             start, to):
    clock, _ = start_faked(x11, start_clock, fake_time, "UTC", start)
    assert poll(2, lambda: clock.judge.right(clock.read_time())), \
        f"the clock does not show the time it was set to, {start}: it shows {clock.shown()}"
    clock.check_time()

    before = copy.copy(clock.judge)
    set_clock(clock, fake_time, "UTC", to)
    earlier = as_before(before, now_us())
    readings = clock.record(2)
    first = check_readings(clock, readings, earlier)
    since = shown_in_turn([r for r in readings if r.before >= first])
    assert len(since) >= 2, f"the time shown stopped at {since[0]} once it was set"
    clock.end_with_sulje()
