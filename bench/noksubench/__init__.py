"""Noksu's benchmark, as bench/run runs it (see bench/README.md).

- build: the Debian packages, and the programs built from the work tree or
  from a revision to compare with;
- sessions: the X servers the programs run on, from the shared session
  library (scripts/desktop), and what the programs get of the environment;
- wayland: the headless sway sessions of the Wayland part;
- measure: CPU, memory and start-up, round by round;
- instructions: the programs run under callgrind;
- callgrind: reading callgrind's files;
- report: the table and the CSV; plot: the picture;
- main: the command line and the order of the run.
"""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(ROOT, "bench")
BUILD = os.path.join(ROOT, "build-bench")
RAW = os.path.join(BUILD, "results")
FONTS = os.path.join(BUILD, "fontconfig")

PROGRAMS = ["noksu", "floor", "tickfloor", "xclock"]
FLOOR = "floor"
TICKING_FLOOR = "tickfloor"
FLOORS = [FLOOR, TICKING_FLOOR]
# noksu as it was at the revision given with --before, measured beside noksu.
BEFORE = "noksu-before"
# xclock is an X client only.
NOT_ON_WAYLAND = ["xclock"]


def log(message):
    print(message, flush=True)
