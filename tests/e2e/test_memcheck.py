# SPDX-License-Identifier: MIT
"""The real noksu under valgrind's memcheck: it goes through every command
of its menu (Info, Tausta, Fontti with its colour, Sulje) in a private X
session, and ends with no invalid access to memory and no memory of its
own lost."""

import re
from pathlib import Path

import pytest

from desktop.clock import step
from desktop.processes import require

SUPPRESSIONS = Path(__file__).resolve().parent / "valgrind.supp"
# The reports of errors other than leaks.
ERROR = re.compile(r"Invalid (read|write|free)|Mismatched free|Conditional jump"
                   r"|Use of uninitialised|Syscall param|Source and destination overlap"
                   r"|Argument .* of function|Jump to the invalid")
LEAK = "are definitely lost in loss record"


def memcheck(log):
    """The command the clock runs under, its report in log."""
    return ["valgrind", "--tool=memcheck", f"--log-file={log}", "--num-callers=50",
            "--fullpath-after=", f"--suppressions={SUPPRESSIONS}",
            "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite"]


def reports(log_text):
    """memcheck's reports, each its lines without the "==PID== " before
    them; a blank line ends one."""
    found, lines = [], []
    for line in log_text.splitlines():
        line = re.sub(r"^==\d+== ?", "", line)
        if line:
            lines.append(line)
        elif lines:
            found.append(lines)
            lines = []
    if lines:
        found.append(lines)
    return found


def program_sources(log_text):
    """The folder of the program's sources: where its main() is, as its
    debugging information says (relative, as "./src/", where the build maps
    its folders away); None if no stack shows it."""
    where = re.search(r" main \(([^:)]+/)entry\.cpp:", log_text)
    return where[1] if where else None


def is_own_leak(report, sources):
    """A definite leak is the program's own when its memory was allocated
    by the program's code (directly, or through a template or inline
    function compiled into it), or by wxWidgets called from it. What the
    libraries under the toolkit allocate for themselves (fontconfig's,
    GTK's and the graphics driver's caches) and lose is theirs."""
    frames = report[1:]
    # Past the allocator itself, and what was inlined from headers.
    first = next((f for f in frames
                  if "vgpreload_memcheck" not in f and "(/usr/include/" not in f), "")
    return sources in first or ("libwx_" in first and any(sources in f for f in frames))


@pytest.mark.timeout(300)
def test_every_command_under_memcheck(x11, start_clock, sanitized, tmp_path):
    if sanitized:
        pytest.skip("built with AddressSanitizer, which valgrind cannot run")
    require({"valgrind": "valgrind"})
    log = tmp_path / "memcheck.log"
    # Everything takes many times longer under valgrind. glibc's AVX2
    # string functions read whole vectors past a string's end, which
    # memcheck reports for wxString's comparisons; the SSE2 ones it knows.
    clock = start_clock(x11, name="memcheck", wrapper=memcheck(log),
                        env={"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2"},
                        window_seconds=120, ui_seconds=30, dialog_seconds=60, exit_seconds=60)
    # Its end is judged here, without its stderr: asked while its dialogs
    # come and go many times slower, GTK's accessibility bridge complains
    # of stale objects (Atk-CRITICAL) under valgrind only.
    clock.checked_at_end = False
    with step("Info shows its box and is dismissed with Return"):
        clock.choose("Info")
        info = x11.wait_for_window("NoksuInfo", clock.dialog_seconds)
        x11.focus(info)
        x11.press("Return")
        x11.wait_for_no_window("NoksuInfo", clock.dialog_seconds)
    clock.set_background("#0000FF")
    clock.set_font("DejaVu Sans Mono Bold", 24, "#FF0000")
    with step("a few seconds of ticks in the new style"):
        clock.wait_ticks(3)
    clock.end_with_sulje()

    text = log.read_text(errors="replace") if log.exists() else ""
    assert "ERROR SUMMARY" in text, f"memcheck's report is not complete: {log}"
    found = reports(text)
    errors = [r for r in found if ERROR.search(r[0])]
    sources = program_sources(text)
    assert sources, f"memcheck's stacks do not show where the program's sources are: {log}"
    leaks = [r for r in found if LEAK in r[0]]
    own = [r for r in leaks if is_own_leak(r, sources)]
    problems = [f"{len(errors)} invalid accesses to memory"] if errors else []
    if own:
        problems.append(f"{len(own)} leaks of the program's own (its sources in {sources}; "
                        f"{len(leaks) - len(own)} leaks of the libraries' own)")
    shown = "\n\n".join("\n".join(r) for r in (errors + own)[:5])
    assert not problems, f"{'; '.join(problems)}; the first of them, from {log}:\n{shown}"
