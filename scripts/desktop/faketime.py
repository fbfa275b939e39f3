# SPDX-License-Identifier: MIT
"""The time a program sees, moved from outside with libfaketime."""

import glob
import os
from pathlib import Path

LIBRARY_PATTERNS = ("/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1")


def library():
    """libfaketime's library, or None where it is not installed."""
    for pattern in LIBRARY_PATTERNS:
        found = sorted(glob.glob(pattern))
        if found:
            return Path(found[0])
    return None


class FakeTime:
    """The real time moved as a file of the test's says, in libfaketime's
    words: "+SECONDS" moves it, "+SECONDS xSPEED" speeds it up too. A
    program started with env() reads the file as it runs, so set() moves
    its time under it."""

    def __init__(self, folder, moved="+0"):
        self.library = library()
        if self.library is None:
            raise FileNotFoundError("libfaketime is not installed (Debian package faketime; "
                                    "scripts/run-tests installs it)")
        self.path = Path(folder) / "faketime"
        self.set(moved)

    def set(self, moved):
        # Renamed into place: libfaketime never reads half a line.
        new = self.path.with_name(self.path.name + ".new")
        new.write_text(f"{moved}\n")
        new.replace(self.path)

    def set_offset(self, seconds):
        self.set(f"{seconds:+d}")

    def env(self, **options):
        """The environment that brings libfaketime into a program, with
        options (FAKETIME_* variables) on how it reads the file."""
        asan = os.environ.get("ASAN_OPTIONS")
        return {
            "LD_PRELOAD": str(self.library),
            "FAKETIME_TIMESTAMP_FILE": str(self.path),
            # AddressSanitizer wants to be the first library loaded and
            # refuses to start otherwise; behind libfaketime it works all
            # the same. A program without it never reads this.
            "ASAN_OPTIONS": f"{asan}:verify_asan_link_order=0" if asan else "verify_asan_link_order=0",
            **options,
        }
