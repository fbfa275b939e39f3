"""The run's picture, drawn by gnuplot: CPU, memory, start-up, the
no-change tick's parts, the changing ticks' parts, and the whole process's
instructions; and with a Wayland part, its CPU, memory and start-up below."""

import os
import subprocess

from . import BEFORE, RAW
from .callgrind import TICK_PARTS
from .instructions import SCENARIOS
from .report import summary

DATA = os.path.join(RAW, "plot")
TICK_KEYS = [k for k, _, _ in TICK_PARTS] + ["other"]
TICK_LABELS = dict([(k, l) for k, l, _ in TICK_PARTS] + [("other", "the rest")])


def spread_table(name, samples, keys):
    """Writes each program's medians and spreads of `keys`; gives a top for
    the y axis that leaves room for the key."""
    top = 0
    with open(os.path.join(DATA, name), "w") as f:
        for i, program in enumerate(samples):
            cells = [str(i), program]
            for key in keys:
                s = summary([sample[key] for sample in samples[program]])
                cells += ["%g" % s["median"], "%g" % s["min"], "%g" % s["max"]]
                top = max(top, s["max"])
            f.write(" ".join(cells) + "\n")
    return "set yrange [0:%g]" % (1.4 * top if top > 0 else 1)


def part_panels(part, where):
    """CPU, memory and start-up of one part's programs."""
    cpu_range = spread_table(part.tag + "cpu.dat", part.runs, ["cpu_pct", "server_cpu_pct"])
    memory_range = spread_table(part.tag + "memory.dat", part.runs,
                                ["private", "private_dirty", "pss", "rss"])
    startup_range = spread_table(part.tag + "startup.dat", part.starts, ["startup_ms"])
    return [
        "set style histogram errorbars gap 1 lw 1",
        "set boxwidth 0.9",
        'set title "%sCPU share while running (median, min-max)"' % where,
        'set ylabel "% of one core"',
        cpu_range,
        'plot "%s/%scpu.dat" using 3:4:5:xtic(2) title "program", '
        '"" using 6:7:8 title "its %s"' % (DATA, part.tag, part.server),
        'set title "%sMemory after running (median, min-max)"' % where,
        'set ylabel "MiB"',
        memory_range,
        'plot "%s/%smemory.dat" using 3:4:5:xtic(2) title "private", '
        '"" using 6:7:8 title "private dirty", "" using 9:10:11 title "Pss", '
        '"" using 12:13:14 title "Rss"' % (DATA, part.tag),
        'set title "%sStart-up to window mapped (median, min-max)"' % where,
        'set ylabel "ms"',
        startup_range,
        'plot "%s/%sstartup.dat" using 3:4:5:xtic(2) title "start-up"' % (DATA, part.tag),
    ]


def write_tick_tables(ticks, compared):
    """The parts of each scenario's tick: the no-change one, and the changing
    ones. With a revision to compare with, each scenario's bar before and
    after, their labels on lines of their own to fit under the bars."""
    bars = [(BEFORE, "before"), ("noksu", "after")] if compared else [("noksu", "")]
    for name, scenarios in [("ticks-same.dat", SCENARIOS[:1]),
                            ("ticks-changing.dat", SCENARIOS[1:])]:
        with open(os.path.join(DATA, name), "w") as f:
            for scenario, label in scenarios:
                for program, when in bars:
                    split = ticks[program][scenario]["parts"]
                    bar = "%s\\n%s" % (label.replace(" ", "\\n"), when) if compared else label
                    f.write('"%s" ' % bar
                            + " ".join("%g" % max(0, split[k]) for k in TICK_KEYS) + "\n")


def stacked(name):
    columns = ['"%s/%s" using 2:xtic(1) title "%s"' % (DATA, name, TICK_LABELS[TICK_KEYS[0]])]
    columns += ['"" using %d title "%s"' % (i + 2, TICK_LABELS[k])
                for i, k in enumerate(TICK_KEYS) if i > 0]
    return "plot " + ", ".join(columns)


def tick_panels(ticks):
    """The no-change tick's parts and the changing ticks' parts."""
    compared = BEFORE in ticks
    write_tick_tables(ticks, compared)
    # Room above the bars for the key.
    same_top = 1.7 * max(ticks[p]["same"]["parts"]["total"] for p in ticks)
    changing_top = 1.7 * max(ticks[p][s]["parts"]["total"]
                             for p in ticks for s, _ in SCENARIOS[1:])
    return [
        "set style histogram rowstacked",
        "set boxwidth 0.5",
        "set bmargin %d" % (5 if compared else -1),
        'set title "noksu: instructions per tick that changes nothing (callgrind)"',
        'set ylabel "instructions"',
        "set yrange [0:%g]" % same_top,
        stacked("ticks-same.dat"),
        'set title "noksu: instructions per tick that changes the text (callgrind)"',
        "set yrange [0:%g]" % changing_top,
        stacked("ticks-changing.dat"),
        "set yrange [0:*]",
        "set bmargin -1",
    ]


def steady_panel(steady):
    """The whole process's instructions per second, the timer handler's
    part apart."""
    with open(os.path.join(DATA, "steady.dat"), "w") as f:
        for name in steady:
            s = steady[name]
            f.write("%s %g %g\n" % (name, s["timer_per_second"],
                                    s["per_second"] - s["timer_per_second"]))
    steady_top = 1.6 * max(steady[name]["per_second"] for name in steady)
    return [
        "set style histogram rowstacked",
        "set yrange [0:%g]" % steady_top,
        'set title "Whole process: instructions per second, steady (callgrind)"',
        'set ylabel "instructions per second"',
        'plot "%s/steady.dat" using 2:xtic(1) title "timer handler", '
        '"" using 3 title "everything else (drawing, event loop)"' % DATA,
    ]


def plot(path, parts, ticks, steady, header):
    """Draws the picture as `path`; its title is the header's first line
    and the machine's load."""
    os.makedirs(DATA, exist_ok=True)
    script = [
        'set terminal pngcairo size 1500,%d font "DejaVu Sans,10"' % (525 * (1 + len(parts))),
        'set output "%s"' % path,
        'set multiplot layout %d,3 title "%s\\n%s"' % (1 + len(parts),
                                                       header[0].replace('"', "'"),
                                                       header[2].split(";")[1].strip()),
        "set style data histograms",
        "set style fill solid 0.8 border -1",
        "set grid ytics",
        "set key top left",
        "set xtics nomirror",
        "set errorbars small",
    ] + part_panels(parts[0], "")
    script += tick_panels(ticks) if ticks else ["set multiplot next", "set multiplot next"]
    script += steady_panel(steady) if steady else ["set multiplot next"]
    for part in parts[1:]:
        script += part_panels(part, "%s: " % part.title)
    script.append("unset multiplot")
    with open(os.path.join(DATA, "plot.gp"), "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", os.path.join(DATA, "plot.gp")], check=True)
