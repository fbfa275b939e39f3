# SPDX-License-Identifier: MIT
"""The judge of the right time: what a clock may show at a moment, and
whether what it showed is that. A reading of the time is taken between two
moments of the real time; the clock is right if it shows the time of some
second from a second before the first moment to the last (a tick may be a
moment late, never early, never a second late)."""

from dataclasses import dataclass
from datetime import datetime
from zoneinfo import ZoneInfo


@dataclass
class Reading:
    """The time the clock showed, read between two moments of the real
    time (microseconds since the epoch)."""
    before: int
    after: int
    text: str


class TimeJudge:
    """The right time of a clock whose time stands offset seconds from the
    real time here, in the zone tz (a zone's name, a datetime.tzinfo, or
    None for the local zone). Both may be changed as the clock's time is
    moved."""

    def __init__(self, offset=0, tz=None):
        self.offset = offset
        self.tz = tz

    def time_at(self, second):
        """The time the clock should show at that real second, HH:MM:SS."""
        zone = ZoneInfo(self.tz) if isinstance(self.tz, str) else self.tz
        return datetime.fromtimestamp(second + self.offset, zone).strftime("%H:%M:%S")

    def expected(self, reading):
        """The texts the clock may show for a reading."""
        first = reading.before // 1_000_000 - 1
        last = reading.after // 1_000_000
        return [self.time_at(second) for second in range(first, last + 1)]

    def right(self, reading):
        return reading.text in self.expected(reading)

    def wrong(self, reading, where="the tree"):
        """What is wrong with the reading, None if it is right."""
        if self.right(reading):
            return None
        return f"{where} says {reading.text}, the system {'/'.join(self.expected(reading))}"
