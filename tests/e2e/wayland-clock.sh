# shellcheck shell=bash
#
# Driving the clock in the Wayland session of wayland-session.sh: its window
# and dialogs as sway sees them, the keyboard only (the session has no
# pointer), and pictures of it. What does not depend on the session (the
# clock's state, reading its pictures, the time it should show) is
# clock.sh's, which sees the clock through the session's captures here.

here_wayland_clock=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/wayland-session.sh
source "$here_wayland_clock/wayland-session.sh"
# shellcheck source=tests/e2e/clock.sh
source "$here_wayland_clock/clock.sh"

# The clock's name on Wayland, which its windows and dialogs share.
WAYLAND_CLOCK_APP=fi.ukkoviisari.noksu
CLOCK_CAPTURE=wayland_clock_capture
CLOCK_SIZE=wayland_clock_size

# wayland_clock_start NAME NOKSU [NAME=VALUE...]: starts a copy of NOKSU
# that the session's user can run, in the session, with its output in NAME.out
# and NAME.err, and waits up to CLOCK_WINDOW_TIMEOUT seconds for its window.
# Sets clock_pid and clock_err; fails if no window came.
wayland_clock_start() {
    local name=$1 noksu=$2 copy=$WAYLAND_DIR/noksu
    shift 2
    clock_err=$E2E_DIR/$name.err
    [[ -x $copy ]] || install -m 0755 "$noksu" "$copy" || return 1
    local sanitizers
    mapfile -t sanitizers < <(wayland_sanitizer_env)
    wayland_launch "$E2E_DIR/$name.out" "$clock_err" \
        env GDK_BACKEND=wayland LC_ALL=C.UTF-8 "${sanitizers[@]}" "$@" "$copy"
    clock_pid=$!
    # A clock that ends at once shows no window: no use waiting for one.
    poll "$CLOCK_WINDOW_TIMEOUT" wayland_clock_window_or_end
    wayland_has_window "$WAYLAND_CLOCK_APP" Noksu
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

# wayland_clock_menu_key MOVES: opens the menu Toiminnot with F10, moves to an
# item with the arrow keys (a negative count goes up from the bottom: -1 is
# the last item) and presses Return, in one go: GTK opens the menu as it
# handles F10, and the keys after it go to the menu.
wayland_clock_menu_key() {
    local moves=$1 key=Down keys=(-k F10) i
    if ((moves < 0)); then
        key=Up
        moves=$((-moves))
    fi
    for ((i = 0; i < moves; i++)); do
        keys+=(-k "$key")
    done
    wayland_wait_for_focus Noksu "$CLOCK_UI_TIMEOUT" || return 1
    wayland_keys "${keys[@]}" -k Return
}

# wayland_clock_dialog TITLE: waits until the clock's dialog titled TITLE is
# there and has the keyboard.
wayland_clock_dialog() {
    wayland_wait_for_window "$WAYLAND_CLOCK_APP" "$1" 10 \
        && wayland_wait_for_focus "$1" "$CLOCK_UI_TIMEOUT"
}

# wayland_clock_choose_colour TITLE #RRGGBB: in GTK's colour dialog titled
# TITLE, types the colour as its name (Alt+N; Return there only takes the
# colour in) and presses Select (Alt+S); waits until the dialog is gone.
wayland_clock_choose_colour() {
    local title=$1 colour=$2
    wayland_clock_dialog "$title" || return 1
    wayland_keys -M alt -k n -m alt -M ctrl -k a -m ctrl "$colour" -k Return -M alt -k s -m alt
    wayland_wait_for_no_window "$WAYLAND_CLOCK_APP" "$title" "$CLOCK_UI_TIMEOUT"
}

# The colour of GTK's highlighted list row.
WAYLAND_SELECTED_ROW='#3584E4'

# wayland_row_selected IMAGE TEXT: the row that reads TEXT in IMAGE is
# highlighted: its line is mostly the highlight's colour.
wayland_row_selected() {
    local image=$1 y width highlighted
    read -r _ y <<<"$(screen_find_line "$image" "$2")"
    [[ -n $y ]] || return 1
    width=$(identify -format '%w' "$image")
    highlighted=$(screen_colour_pixels "$image" "${width}x1+0+$y" "$WAYLAND_SELECTED_ROW")
    ((highlighted * 2 > width))
}

# wayland_font_row_shows NAME: the font dialog lists NAME.
wayland_font_row_shows() {
    local shot=$E2E_DIR/font-dialog.png
    wayland_capture "$WAYLAND_CLOCK_APP" "Choose font" "$shot" && screen_find_line "$shot" "$1" >/dev/null
}

# wayland_font_row_selected NAME: NAME is the font highlighted in the dialog.
wayland_font_row_selected() {
    local shot=$E2E_DIR/font-dialog.png
    wayland_capture "$WAYLAND_CLOCK_APP" "Choose font" "$shot" && wayland_row_selected "$shot" "$1"
}

# wayland_clock_choose_font NAME SIZE: chooses exactly the font NAME (family
# and style) in SIZE points in GTK's font dialog. Its search field narrows
# the list to the fonts whose names hold every word typed, which leaves
# others too (DejaVu Sans Mono Bold Oblique beside the Bold, say): the
# dialog is made wide enough to show whole names, and the arrow keys go down
# the list until NAME is highlighted. NAME is typed in lower case (the search
# ignores case) so that the search field does not read as NAME. Then over to
# the size field and back, and Return takes the font.
wayland_clock_choose_font() {
    local name=$1 size=$2 row
    wayland_clock_dialog "Choose font" || return 1
    wayland_command "$WAYLAND_CLOCK_APP" "Choose font" resize set 800 600
    wayland_keys "${name,,}"
    # The list is narrowed a moment after the last key.
    poll "$CLOCK_UI_TIMEOUT" wayland_font_row_shows "$name" || return 1
    for row in 1 2 3 4; do
        wayland_keys -k Down
        poll 2 wayland_font_row_selected "$name" && break
        ((row < 4)) || return 1
    done
    wayland_keys -k Tab -k Tab -k Tab -M ctrl -k a -m ctrl "$size"
    # The keymap wtype makes has no Shift+Tab of its own: GTK goes back on
    # ISO_Left_Tab.
    wayland_keys -M shift -k ISO_Left_Tab -k ISO_Left_Tab -k ISO_Left_Tab -m shift -k Return
}
