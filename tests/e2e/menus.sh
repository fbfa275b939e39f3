#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# End-to-end: the menu Toiminnot and its commands, opened from the keyboard,
# with the mouse and through the accessibility tree, in the real noksu binary
# in a private X session. What the menu and the info box say and the time are
# read from the tree, the colours from pictures of the clock.
#
# Usage: menus.sh PATH/TO/noksu
#
# Prints "ok - ..." / "not ok - ..." for each check and a closing
# "N passed, N failed" line; exits non-zero if any check failed.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=e2e.sh
source "$here/e2e.sh"

e2e_begin "$@"
work=$E2E_DIR

# The menu's items, top to bottom, as a screen reader announces them ("-" is
# the separator).
menu_items="Fontti Tausta Info - Sulje"

# menu_reads: the items of the open menu, top to bottom, on one line.
menu_reads() {
    clock_tree items Toiminnot | xargs
}

menu_shows_items() {
    [[ $(menu_reads) == "$menu_items" ]]
}

menu_closed() {
    ! xsession_popup_of "$clock_pid" >/dev/null
}

# expect_menu NAME: the open menu lists the four commands in order.
expect_menu() {
    if poll 3 menu_shows_items; then
        pass "$1 lists $menu_items"
    else
        fail "$1 lists $menu_items: it reads '$(menu_reads)'"
    fi
}

# smaller_than WxH: the clock window is now narrower and lower than that.
smaller_than() {
    local now
    now=$(xsession_window_size "$clock_wid")
    ((${now%x*} < ${1%x*} && ${now#*x} < ${1#*x}))
}

# ----------------------------------------------------------------------------
# opening the menu
# ----------------------------------------------------------------------------

if start_clock menu; then
    # From the keyboard: F10 opens the menu bar's menu; Escape closes it.
    xsession_activate "$clock_wid"
    xdotool key F10
    if menu=$(poll 3 xsession_popup_of "$clock_pid" | tail -n 1) && [[ -n $menu ]]; then
        pass "F10 opens the menu"
        expect_menu "the menu opened with F10"
        xdotool key Escape
        check "Escape closes the menu" poll 3 menu_closed
    else
        fail "F10 opens the menu"
    fi

    # With the mouse: a click on the title Toiminnot opens it; a click
    # elsewhere, on the desktop in the corner of the screen, closes it and
    # does nothing else.
    if menu=$(clock_open_menu_with_mouse); then
        pass "a click on Toiminnot opens the menu"
        expect_menu "the menu opened with the mouse"
        xdotool mousemove 5 5 click 1
        check "a click outside the menu closes it" poll 3 menu_closed
        check "a click outside the menu opens no dialog" clock_no_dialog
    else
        fail "a click on Toiminnot opens the menu"
    fi
    expect_ticking "after the menu was opened and closed"
    clock_choose Sulje
    expect_exit "closed after the menu"
fi

# ----------------------------------------------------------------------------
# Info: opened from the keyboard or with the mouse, dismissed in every way a
# person would
# ----------------------------------------------------------------------------

info_says="Noksu 1.1 by Ukko Viisari"

open_info_with_keyboard() {
    clock_choose Info
}

open_info_with_mouse() {
    clock_menu_click Info
}

# As a screen reader does it: the item's own action in the tree, once the
# menu is open.
open_info_through_tree() {
    clock_focus && clock_keys F10 && clock_tree click-item Toiminnot Info
}

dismiss_with_escape() {
    xsession_activate "$1" && xdotool key Escape
}

dismiss_with_space() {
    xsession_activate "$1" && xdotool key space
}

dismiss_through_tree() {
    clock_tree press Information OK
}

dismiss_with_close_box() {
    xsession_click_title_button "$1" 1
}

dismiss_with_ok_button() {
    local shot=$work/info-ok.png x y
    xsession_capture "$1" "$shot" || return 1
    read -r x y <<<"$(screen_find_word "$shot" OK)"
    [[ -n $y ]] && xdotool mousemove --window "$1" "$x" "$y" click 1
}

# Each case: how the box is opened, how it is dismissed. Return is in the
# smoke test.
info_cases=(
    "from the keyboard|open_info_with_keyboard|Escape|dismiss_with_escape"
    "with the mouse|open_info_with_mouse|the close box|dismiss_with_close_box"
    "with the mouse|open_info_with_mouse|a click on OK|dismiss_with_ok_button"
    "from the keyboard|open_info_with_keyboard|Space|dismiss_with_space"
    "through the accessibility tree|open_info_through_tree|OK pressed through the tree|dismiss_through_tree"
)

if start_clock info; then
    first=yes
    for case in "${info_cases[@]}"; do
        IFS='|' read -r opened open dismissed dismiss <<<"$case"
        name="Info $opened, dismissed with $dismissed"
        if ! "$open" || ! info=$(xsession_wait_for_window NoksuInfo 10); then
            fail "$name: no window titled NoksuInfo"
            xdotool key Escape
            continue
        fi
        pass "$name: a window titled NoksuInfo opens"
        if clock_dialog_says Information "$info_says"; then
            pass "$name: it says '$info_says'"
        else
            fail "$name: it says '$(clock_tree texts Information | xargs)'"
        fi
        if [[ -n $first ]]; then
            # The box stands over the clock: moved aside, it shows the clock
            # going on behind it.
            first=""
            xsession_drag_title "$info" 0 200
            expect_ticking "$name: with the box open"
            check "$name: with the box open, the time shown on the screen changes" \
                clock_display_changes
        fi
        "$dismiss" "$info"
        check "$name: the box is gone" xsession_wait_for_no_window NoksuInfo 5
        check "$name: the clock still runs" clock_running
        expect_time "$name: after it, the time shown is the system's"
    done
    clock_choose Sulje
    expect_exit "closed after the info boxes"
fi

# The clock's close box clicked while the info box is open: GTK keeps the
# clock from closing under its modal box, or the clock may end then; either
# way cleanly, never killed or stuck.
if start_clock close-under-info; then
    if open_info_with_keyboard && info=$(xsession_wait_for_window NoksuInfo 10); then
        xsession_drag_title "$info" 0 200
        xsession_click_title_button "$clock_wid" 1
        if wait_for_exit "$clock_pid" 2; then
            expect_eq "closed under its info box: the clock ends with status 0" 0 \
                "$EXIT_STATUS"
            check "closed under its info box: nothing alarming on stderr" \
                stderr_is_clean "$clock_err"
        else
            echo "# the close box does nothing while the info box is open"
            dismiss_with_escape "$info"
            check "closed under its info box: then the box is dismissed" \
                xsession_wait_for_no_window NoksuInfo 5
            expect_ticking "closed under its info box: then"
            clock_choose Sulje
            expect_exit "closed under its info box: then closed with Sulje"
        fi
    else
        fail "Info from the keyboard opens a window titled NoksuInfo"
    fi
fi

# ----------------------------------------------------------------------------
# Tausta and Fontti with the mouse
# ----------------------------------------------------------------------------

green='#00A000'
dark_red='#B00000'

if start_clock styles; then
    if expect_step "Tausta chosen with the mouse takes $green" clock_set_background mouse "$green"; then
        check "the background behind the time is $green" poll 3 clock_shows_colour "$green"
        expect_time "on $green, the time shown is the system's, in black"
    fi

    size_before=$(xsession_window_size "$clock_wid")
    if expect_step "Fontti chosen with the mouse takes DejaVu Sans Bold 20 in $dark_red" \
        clock_set_font mouse 'DejaVu Sans Bold' 20 "$dark_red"; then
        poll 3 clock_larger_than "$size_before"
        size=$(xsession_window_size "$clock_wid")
        check "the window is larger for the bigger font ($size_before to $size)" \
            clock_larger_than "$size_before"
        expect_eq "its size hints are its new size" "$size $size" "$(xsession_size_hints "$clock_wid")"
        expect_time "in the new font, the time shown is the system's, in $dark_red" "$dark_red"
        check "the background stays $green" clock_shows_colour "$green"
    fi

    # A font chosen, its colour dialog cancelled: the new font in the colour
    # the text had.
    size_before=$(xsession_window_size "$clock_wid")
    if clock_choose Fontti && dialog=$(clock_wait_for_dialog 10); then
        clock_choose_font 'DejaVu Sans Bold' 14
        if colour_dialog=$(xsession_wait_for_window 'Tekstin väri' 10); then
            xsession_activate "$colour_dialog"
            xdotool key Escape
            check "Escape closes the text colour dialog" \
                xsession_wait_for_no_window 'Tekstin väri' 5
        else
            fail "a second font asks for the text colour"
        fi
        check "the window is smaller for the smaller font" poll 3 smaller_than "$size_before"
        expect_time "with the text colour cancelled, the time shown is still in $dark_red" "$dark_red"
        check "the background stays $green" clock_shows_colour "$green"
    else
        fail "Fontti opens the font dialog a second time"
        xdotool key Escape
    fi
    clock_menu_click Sulje
    expect_exit "closed with the mouse after Tausta and Fontti"
fi

# ----------------------------------------------------------------------------
# Fontti confirmed with no font picked
# ----------------------------------------------------------------------------

# Return pressed in the font dialog's search field before the list has
# followed what was typed confirms the dialog without a font: the clock takes
# no font from it and asks for no colour. wxGTK itself complains on stderr as
# it builds the font it hands back, each line after the program's name and
# pid; nothing else alarming may appear there.
toolkit_complaint="^\([^:()]+:[0-9]+\): Pango-CRITICAL \*\*: [0-9:.]+: pango_font_description_get_[a-z_]+: assertion 'desc != NULL' failed$"

# What was typed into the search field: a family's name in part, and a name
# no font has.
typed_cases=("Mono Bold" "zzzz")

if start_clock no-font; then
    size_before=$(xsession_window_size "$clock_wid")
    for typed in "${typed_cases[@]}"; do
        name="the font dialog confirmed with '$typed' typed"
        if ! clock_choose Fontti || ! dialog=$(clock_wait_for_dialog 10); then
            fail "$name: Fontti opens the font dialog"
            xdotool key Escape
            continue
        fi
        xsession_activate "$dialog"
        xdotool type "$typed"
        xdotool key Return
        check "$name: it closes" poll 5 xsession_window_gone "$dialog"
        # A colour dialog would come at once, before the clock's next tick.
        clock_wait_ticks 1
        if clock_no_dialog; then
            pass "$name: no colour dialog follows"
        else
            fail "$name: no colour dialog follows"
            xsession_activate "$(clock_find_dialog)" && xdotool key Escape
        fi
        expect_eq "$name: the window keeps its size" "$size_before" \
            "$(xsession_window_size "$clock_wid")"
        expect_ticking "$name: the time in black, as before"
    done
    clock_choose Sulje
    if wait_for_exit "$clock_pid" "$E2E_EXIT_TIMEOUT"; then
        expect_eq "closed after no font: exit status" 0 "$EXIT_STATUS"
    else
        fail "closed after no font: still running ${E2E_EXIT_TIMEOUT}s later"
        stop_process "$clock_pid"
    fi
    echo "# the toolkit's complaints: $(grep -cE "$toolkit_complaint" "$clock_err")"
    grep -vE "$toolkit_complaint" "$clock_err" >"$work/no-font-rest.err"
    if stderr_is_clean "$work/no-font-rest.err"; then
        pass "closed after no font: nothing alarming on stderr but the toolkit's complaint"
    else
        fail "closed after no font: nothing alarming on stderr but the toolkit's complaint"
        show_file "stderr" "$work/no-font-rest.err"
    fi
fi

e2e_finish
