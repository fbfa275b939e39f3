# SPDX-License-Identifier: MIT
"""The time selected from outside, as a screen reader or a person about to
copy it selects it, stays selected as the clock ticks: the same characters,
the same anchor and caret. With nothing selected, the caret stays put."""

import pytest

# (anchor, caret) as offsets into HH:MM:SS.
SELECTIONS = [(0, 8), (3, 5), (8, 0)]


@pytest.mark.parametrize("anchor, caret", SELECTIONS,
                         ids=["whole-time", "minutes", "whole-time-backwards"])
def test_selection_survives_ticks(clock, anchor, caret):
    clock.select(anchor, caret)
    wanted = ([(min(anchor, caret), max(anchor, caret))], caret)
    assert clock.selection() == wanted, "the selection was not made"
    for tick in (1, 2):
        clock.wait_ticks(1)
        spans, at = clock.selection()
        assert (spans, at) == wanted, \
            f"after tick {tick}: selected {spans}, caret at {at}; wanted " \
            f"{wanted[0]}, caret at {wanted[1]} (shown {clock.shown()})"
    clock.check_time()


def test_caret_stays_put_without_selection(clock):
    clock.move_caret(2)
    clock.wait_ticks(2)
    assert clock.selection() == ([], 2), \
        f"the caret moved: selections and caret {clock.selection()}"
