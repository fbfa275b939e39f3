# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Driving the clock: Noksu's window, its menu and its dialogs, and the time it
# shows. Its menus, dialogs and time are reached through its accessibility
# tree (tree.py) and the keyboard, the same in any session; the window and its
# pixels through the X session of xsession.sh, unless a session's own driver
# (wayland-clock.sh) says otherwise.

here_clock=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/xsession.sh
source "$here_clock/xsession.sh"
# shellcheck source=tests/e2e/screen.sh
source "$here_clock/screen.sh"

# The clock the functions below drive: set by clock_start.
clock_pid=""
clock_wid=""
clock_err=""
# Where the clock's time stands from the real one, in seconds (libfaketime
# moves it), and the time zone it runs in (empty: the one here).
CLOCK_TIME_OFFSET=0
CLOCK_TZ=""

# clock_start NAME NOKSU [COMMAND...]: starts NOKSU, through COMMAND if given
# (env, valgrind, ...), with its output in the session's NAME.out and
# NAME.err, and waits up to CLOCK_WINDOW_TIMEOUT seconds (30: a first start
# builds the font cache) for its window. Sets clock_pid, clock_err and
# clock_wid (empty if no window came).
CLOCK_WINDOW_TIMEOUT=30
# What runs the clock's program, after COMMAND (wine for the Windows one).
CLOCK_LAUNCHER=""
# How long the clock gets to show a menu, or a dialog's contents (a program
# under valgrind needs more).
CLOCK_UI_TIMEOUT=5
# How the clock is driven in its session: the function that starts it (as
# clock_start does), tree.py and what it runs through to reach the clock's
# session, how keys (in xdotool's names) reach its focused window, and what
# lists the session's windows for a failure's report. The Windows program has
# no tree: its test empties CLOCK_TREE_PY.
CLOCK_START=clock_start
CLOCK_TREE_PY=$here_clock/tree.py
CLOCK_TREE=()
CLOCK_KEYS=(xdotool key)
CLOCK_WINDOWS=clock_x_windows
clock_start() {
    local name=$1 noksu=$2
    shift 2
    clock_err=$E2E_DIR/$name.err
    clock_wid=""
    launch "$E2E_DIR/$name.out" "$clock_err" "$@" ${CLOCK_LAUNCHER:+"$CLOCK_LAUNCHER"} "$noksu"
    clock_pid=$!
    # A clock that ends at once shows no window: no use waiting for one.
    poll "$CLOCK_WINDOW_TIMEOUT" clock_window_or_end
    clock_wid=$(xsession_find_exact Noksu) || {
        clock_wid=""
        return 1
    }
    clock_in_tree
}

# clock_in_tree: waits until the clock is in the accessibility tree. Asked
# first while a dialog is open, GTK's bridge is left with stale objects and
# complains on stderr at every later question: it is asked as soon as the
# window is there.
clock_in_tree() {
    [[ -z $CLOCK_TREE_PY ]] || clock_tree wait-app "$CLOCK_WINDOW_TIMEOUT"
}

# clock_tree COMMAND ARG...: tree.py COMMAND for the clock.
clock_tree() {
    local command=$1
    shift
    "${CLOCK_TREE[@]}" env TREE_ACT_SECONDS="$CLOCK_UI_TIMEOUT" \
        "$CLOCK_TREE_PY" "$command" "$clock_pid" "$@"
}

# clock_x_windows: the clock's windows in the X session, one a line, whether
# the window manager manages them, and the window manager's state.
clock_x_windows() {
    local id
    for id in $(xdotool search --pid "$clock_pid" 2>/dev/null); do
        echo "$id '$(xdotool getwindowname "$id" 2>/dev/null)'" \
            "$(xwininfo -id "$id" 2>/dev/null | grep -o 'Map State: [A-Za-z]*')," \
            "$(xprop -id "$id" WM_STATE 2>/dev/null | head -n 1)"
    done
    xsession_wm_state
}

# clock_keys KEY...: presses the keys, in xdotool's names, in the focused window.
clock_keys() {
    "${CLOCK_KEYS[@]}" "$@"
}

clock_window_or_end() {
    ! clock_running || xsession_find_exact Noksu >/dev/null
}

clock_running() {
    running "$clock_pid"
}

# How the clock is seen, in the X session unless the session's driver says
# otherwise: the command that saves a picture of what the clock draws in the
# file given, and the one that prints its size, WIDTHxHEIGHT.
CLOCK_CAPTURE=clock_capture_window
CLOCK_SIZE=clock_window_size

# clock_capture FILE: a picture of the clock.
clock_capture() {
    "$CLOCK_CAPTURE" "$1"
}

# clock_size: WIDTHxHEIGHT of the clock.
clock_size() {
    "$CLOCK_SIZE"
}

# The clock window's pixels, without the frame.
clock_capture_window() {
    xsession_capture "$clock_wid" "$1"
}

clock_window_size() {
    xsession_window_size "$clock_wid"
}

clock_shots=0
# clock_shot: a new picture of the clock window; prints its file name.
clock_shot() {
    clock_shots=$((clock_shots + 1))
    local file=$E2E_DIR/shot-$clock_shots-$BASHPID.png
    clock_capture "$file" && echo "$file"
}

# Where the time is in a picture of the clock: a function that prints it as an
# ImageMagick crop geometry, given the picture and which half (left, right or
# the whole if empty). The Windows program draws its own menu bar: its test
# sets its own.
CLOCK_DISPLAY_GEOMETRY=clock_display_geometry

# clock_in_display FUNCTION HALF ARG...: FUNCTION IMAGE GEOMETRY ARG... on a new
# picture, for the time display or that half of it.
clock_in_display() {
    local function=$1 half=$2 shot geometry
    shift 2
    shot=$(clock_shot) || return 1
    geometry=$("$CLOCK_DISPLAY_GEOMETRY" "$shot" "$half") || return 1
    "$function" "$shot" "$geometry" "$@"
}

clock_display_hash() {
    clock_in_display screen_pixels_hash ""
}

clock_display_differs_from() {
    local now
    now=$(clock_display_hash) || return 1
    [[ $now != "$1" ]]
}

# clock_display_changes: what the display shows changes within a few seconds.
clock_display_changes() {
    local before
    before=$(clock_display_hash) || return 1
    poll 3 clock_display_differs_from "$before"
}

# clock_colour_pixels #RRGGBB [left|right]: the pixels of that colour in the
# time display, or that half of it.
clock_colour_pixels() {
    clock_in_display screen_colour_pixels "${2:-}" "$1"
}

# clock_shows_colour #RRGGBB: the colour is all along the time, the hours as
# well as the seconds: well over a few stray pixels in either half.
clock_shows_colour() {
    local left right
    left=$(clock_colour_pixels "$1" left) || return 1
    right=$(clock_colour_pixels "$1" right) || return 1
    ((left >= 50 && right >= 50))
}

# clock_larger_than WxH: the clock window is now wider and taller than that.
clock_larger_than() {
    local now
    now=$(clock_size) || return 1
    ((${now%x*} > ${1%x*} && ${now#*x} > ${1#*x}))
}

# clock_shows_the_time: the clock shows the time within a second.
clock_shows_the_time() {
    local before after text
    read -r before after text <<<"$(clock_read_time)"
    [[ -n $before ]] && clock_time_matches "$before" "$after" "$text"
}

# clock_display_geometry IMAGE [left|right]: the part of a picture of the
# clock window below the menu bar's title, where the time is (or that half of
# it), as an ImageMagick crop geometry.
clock_display_geometry() {
    local image=$1 size w h top
    size=$(identify -format '%wx%h' "$image") || return 1
    w=${size%x*}
    h=${size#*x}
    # The first dark line from the top is the title of the menu.
    top=$(screen_dark_row_runs "$image" | awk 'NR == 1 { print $2 + 1 }')
    [[ -n $top ]] && ((top < h)) || return 1
    case ${2:-} in
        left) echo "$((w / 2))x$((h - top))+0+$top" ;;
        right) echo "$((w - w / 2))x$((h - top))+$((w / 2))+$top" ;;
        *) echo "${w}x$((h - top))+0+$top" ;;
    esac
}

# clock_read_picture IMAGE [#RRGGBB]: the time read in a picture of the
# clock, drawn in that colour (black unless given); "?" if none was read.
clock_read_picture() {
    local image=$1 colour=${2:-#000000} geometry text
    geometry=$(clock_display_geometry "$image") \
        && text=$(screen_read_text "$image" "$geometry" "$colour" 0123456789:)
    echo "${text:-?}"
}

# clock_read_screen [#RRGGBB]: takes a picture of the clock and reads the
# time in it, drawn in that colour (black unless given). Prints "BEFORE AFTER
# TEXT": the real time just before and just after the picture, in
# microseconds since the epoch, and what was read. For what only the screen
# shows: a clock held up keeps its last picture, and a time clipped or
# scrolled out of sight is still whole in the tree.
clock_read_screen() {
    local shot=$E2E_DIR/time-$BASHPID.png before after
    before=$(now_us)
    clock_capture "$shot" || return 1
    after=$(now_us)
    echo "$before $after $(clock_read_picture "$shot" "${1:-}")"
}

# clock_read_time: the time the clock shows, read from its accessibility tree,
# as "BEFORE AFTER TEXT" like clock_read_screen.
clock_read_time() {
    clock_tree time
}
# clock_shown_text: the time the tree says the clock shows, alone.
clock_shown_text() {
    local _before _after text
    read -r _before _after text < <(clock_read_time) && [[ -n $text ]] && echo "$text"
}

# clock_wait_ticks N: waits until the clock has shown N new times (N seconds,
# with a few more allowed for a busy machine).
clock_wait_ticks() {
    local shown i
    for ((i = 0; i < $1; i++)); do
        shown=$(clock_shown_text) || return 1
        poll 3 clock_shows_other_than "$shown" || return 1
    done
}

clock_shows_other_than() {
    local now
    now=$(clock_shown_text) && [[ $now != "$1" ]]
}

# clock_time_at SECONDS: the time the clock should show at that real time
# (seconds since the epoch), HH:MM:SS.
clock_time_at() {
    local at=$(($1 + CLOCK_TIME_OFFSET))
    if [[ -n $CLOCK_TZ ]]; then
        TZ=$CLOCK_TZ date -d "@$at" +%T
    else
        date -d "@$at" +%T
    fi
}

# clock_time_matches BEFORE AFTER TEXT (as from clock_read_time): TEXT is the
# time the clock should show at some moment from a second before BEFORE to
# AFTER: it shows the time within a second.
clock_time_matches() {
    local first=$(($1 / 1000000 - 1)) last=$(($2 / 1000000)) text=$3 second
    for ((second = first; second <= last; second++)); do
        [[ $(clock_time_at "$second") == "$text" ]] && return 0
    done
    return 1
}

# clock_expected BEFORE AFTER: what clock_time_matches accepts, for messages.
clock_expected() {
    local first=$(($1 / 1000000 - 1)) last=$(($2 / 1000000)) second times=()
    for ((second = first; second <= last; second++)); do
        times+=("$(clock_time_at "$second")")
    done
    local IFS=/
    echo "${times[*]}"
}

# clock_choose ITEM [key|mouse]: chooses ITEM of the menu Toiminnot with the
# keyboard, as a person does once the menu is open (F10, then the item
# selected, found by its name in the tree, and Return), or with the mouse.
clock_choose() {
    case ${2:-key} in
        key) clock_focus && clock_keys F10 && clock_tree select-item Toiminnot "$1" \
                 && clock_keys Return ;;
        mouse) clock_menu_click "$1" ;;
        *) return 2 ;;
    esac
}

# clock_focus: the clock window gets the keyboard.
CLOCK_FOCUS=(clock_activate_window)
clock_focus() {
    "${CLOCK_FOCUS[@]}"
}

clock_activate_window() {
    xsession_activate "$clock_wid"
}

# clock_open_menu_with_mouse: clicks the title Toiminnot in the menu bar,
# found by reading the window, and waits for the menu. Prints its id.
clock_open_menu_with_mouse() {
    local shot=$E2E_DIR/menu-bar.png x y
    xsession_activate "$clock_wid" || return 1
    clock_capture "$shot" || return 1
    read -r x y <<<"$(screen_find_word "$shot" Toiminnot)"
    [[ -n $y ]] || return 1
    # No --sync: it can wait many seconds for a move when the pointer is
    # there already. The server handles the move before the click anyway.
    xdotool mousemove --window "$clock_wid" "$x" "$y" click 1
    poll "$CLOCK_UI_TIMEOUT" xsession_popup_of "$clock_pid" >/dev/null || return 1
    xsession_popup_of "$clock_pid"
}

# clock_menu_click ITEM: opens the menu with the mouse and clicks the item
# whose label reads ITEM.
clock_menu_click() {
    local item=$1 menu shot=$E2E_DIR/menu.png x y
    menu=$(clock_open_menu_with_mouse) || return 1
    # The menu is mapped before it is painted.
    poll "$CLOCK_UI_TIMEOUT" clock_dialog_shows "$menu" "$item" "$shot" || return 1
    read -r x y <<<"$(screen_find_word "$shot" "$item")"
    xdotool mousemove --window "$menu" "$x" "$y" click 1
}


# A dialog of the clock's own: a managed window of its process, transient for
# the clock window. Prints its id.
clock_find_dialog() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$clock_pid" 2>/dev/null); do
        [[ $id == "$clock_wid" ]] && continue
        xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: no' || continue
        if [[ $(xprop -id "$id" WM_TRANSIENT_FOR 2>/dev/null | grep -o '0x[0-9a-f]*') \
              == "$(printf '0x%x' "$clock_wid")" ]]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# clock_wait_for_dialog SECONDS: prints the dialog's id once there is one.
clock_wait_for_dialog() {
    local found
    found=$(poll "$1" clock_find_dialog) || return 1
    # The poll prints nothing for its failed tries: the last line is the id.
    tail -n 1 <<<"$found"
}

clock_no_dialog() {
    ! clock_find_dialog >/dev/null
}

# clock_choose_colour TITLE #RRGGBB: in GTK's colour dialog titled TITLE,
# the colour given by its name, taken in, and Select pressed.
clock_choose_colour() {
    clock_tree set-text "$1" 'Color name:' "$2" \
        && clock_tree activate "$1" 'Color name:' \
        && clock_tree press "$1" Select
}

# clock_dialog_shows WINDOW WORD FILE: WORD can be read in the window, whose
# picture is left in FILE.
clock_dialog_shows() {
    xsession_capture "$1" "$3" && screen_find_word "$3" "$2" >/dev/null
}

# clock_dialog_says TITLE LINE: a line of the text of the clock's window TITLE
# (in the tree: a message box is titled by its kind there, Information) reads
# LINE.
clock_dialog_says() {
    clock_tree texts "$1" | grep -qxF -- "$2"
}

# The font dialog's title.
CLOCK_FONT_DIALOG='Choose font'

# clock_choose_font NAME SIZE: chooses exactly the font NAME (family and
# style, e.g. "DejaVu Sans Mono Bold") in SIZE points in GTK's font dialog,
# and takes it with Return, as a person does. (Its button Select pressed
# through the tree leaves GTK's bridge with stale objects.)
clock_choose_font() {
    clock_tree pick-row "$CLOCK_FONT_DIALOG" "$1" \
        && clock_tree set-number "$CLOCK_FONT_DIALOG" '' "$2" \
        && clock_keys Return
}

# How long a dialog of the clock gets to come up or to go.
CLOCK_DIALOG_TIMEOUT=10

# clock_set_background HOW #RRGGBB: Tausta chosen (HOW as for clock_choose),
# the colour taken in its dialog, the dialog closed. Where it fails,
# clock_step says what did not happen.
clock_set_background() {
    clock_step="Tausta opens its dialog Taustaväri"
    clock_choose Tausta "$1" || return 1
    clock_tree wait-window Taustaväri "$CLOCK_DIALOG_TIMEOUT" || return 1
    clock_step="the background colour dialog takes $2 and closes"
    clock_choose_colour Taustaväri "$2" || return 1
    clock_tree wait-no-window Taustaväri "$CLOCK_DIALOG_TIMEOUT"
}

# clock_set_font HOW NAME SIZE #RRGGBB: Fontti chosen, the font taken in its
# dialog, then the text colour in the dialog Tekstin väri that follows.
clock_set_font() {
    clock_step="Fontti opens the font dialog"
    clock_choose Fontti "$1" || return 1
    clock_tree wait-window "$CLOCK_FONT_DIALOG" "$CLOCK_DIALOG_TIMEOUT" || return 1
    clock_step="the font dialog takes $2 $3 and asks for the text colour in 'Tekstin väri'"
    clock_choose_font "$2" "$3" || return 1
    clock_tree wait-window 'Tekstin väri' "$CLOCK_DIALOG_TIMEOUT" || return 1
    clock_step="the text colour dialog takes $4 and closes"
    clock_choose_colour 'Tekstin väri' "$4" || return 1
    clock_tree wait-no-window 'Tekstin väri' "$CLOCK_DIALOG_TIMEOUT"
}
