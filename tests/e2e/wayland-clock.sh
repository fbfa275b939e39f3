# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Driving the clock in the Wayland session of wayland-session.sh: its window
# as sway sees them, the keyboard only (the session has no pointer), and
# pictures of it. The rest (its menu, dialogs and time through the
# accessibility tree, reading its pictures) is clock.sh's, which reaches the
# clock through the session's commands set here.

here_wayland_clock=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/wayland-session.sh
source "$here_wayland_clock/wayland-session.sh"
# shellcheck source=tests/e2e/clock.sh
source "$here_wayland_clock/clock.sh"

# The clock's name on Wayland, which its windows and dialogs share.
WAYLAND_CLOCK_APP=fi.ukkoviisari.noksu
CLOCK_CAPTURE=wayland_clock_capture
CLOCK_SIZE=wayland_clock_size
CLOCK_START=wayland_clock_start
CLOCK_TREE=(wayland_run)
CLOCK_KEYS=(wayland_press)
CLOCK_FOCUS=(wayland_clock_focus)
CLOCK_WINDOWS=wayland_windows

# wayland_clock_start NAME NOKSU [NAME=VALUE...]: starts a copy of NOKSU
# that the session's user can run, in the session, with its output in NAME.out
# and NAME.err, and waits up to CLOCK_WINDOW_TIMEOUT seconds for its window.
# Sets clock_pid and clock_err; fails if no window came.
wayland_clock_start() {
    local name=$1 noksu=$2 copy=$WAYLAND_DIR/noksu
    shift 2
    clock_err=$E2E_DIR/$name.err
    [[ -x $copy ]] || install -m 0755 "$noksu" "$copy" || return 1
    # The session's copy of tree.py, which its user can read.
    CLOCK_TREE_PY=$WAYLAND_DIR/tree.py
    local sanitizers
    mapfile -t sanitizers < <(wayland_sanitizer_env)
    wayland_launch "$E2E_DIR/$name.out" "$clock_err" \
        env GDK_BACKEND=wayland LC_ALL=C.UTF-8 "${sanitizers[@]}" "$@" "$copy"
    clock_pid=$!
    # A clock that ends at once shows no window: no use waiting for one.
    poll "$CLOCK_WINDOW_TIMEOUT" wayland_clock_window_or_end
    wayland_has_window "$WAYLAND_CLOCK_APP" Noksu && clock_in_tree
}

# wayland_sanitizer_env: the sanitizers' options of this shell, NAME=VALUE
# one a line, for the clock in the session, whose environment is its own. A
# suppressions file named there is copied where the session's user can read
# it.
wayland_sanitizer_env() {
    local name value file
    for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        value=${!name:-}
        [[ -n $value ]] || continue
        if [[ $value =~ suppressions=([^:]+) ]]; then
            file=$WAYLAND_DIR/$name.supp
            install -m 0644 "${BASH_REMATCH[1]}" "$file" || return 1
            value=${value/"${BASH_REMATCH[1]}"/$file}
        fi
        echo "$name=$value"
    done
}

wayland_clock_window_or_end() {
    ! clock_running || wayland_has_window "$WAYLAND_CLOCK_APP" Noksu
}

wayland_clock_no_window() {
    wayland_no_window "$WAYLAND_CLOCK_APP" Noksu
}

# wayland_clock_capture FILE: what the clock draws of its window.
wayland_clock_capture() {
    wayland_capture "$WAYLAND_CLOCK_APP" Noksu "$1"
}

# wayland_clock_size: WIDTHxHEIGHT of the clock as drawn.
wayland_clock_size() {
    wayland_drawn_size "$WAYLAND_CLOCK_APP" Noksu
}

# wayland_focused TITLE: the clock's window or dialog titled TITLE has the
# keyboard: keys sent from now on go to it.
wayland_focused() {
    [[ $(wayland_window_field "$WAYLAND_CLOCK_APP" "$1" .focused) == true ]]
}

# wayland_wait_for_focus TITLE SECONDS
wayland_wait_for_focus() {
    poll "$2" wayland_focused "$1"
}

# wayland_clock_focus: the clock window has the keyboard.
wayland_clock_focus() {
    wayland_wait_for_focus Noksu "$CLOCK_UI_TIMEOUT"
}

# wayland_press KEY...: presses the keys, named as for xdotool key.
wayland_press() {
    local key keys=()
    for key in "$@"; do
        keys+=(-k "$key")
    done
    wayland_keys "${keys[@]}"
}
