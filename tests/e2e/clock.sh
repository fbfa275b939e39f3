# shellcheck shell=bash
#
# Driving the clock: Noksu's window, its menu and its dialogs, and the time it
# shows, in the X session of xsession.sh.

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
}

clock_window_or_end() {
    ! clock_running || xsession_find_exact Noksu >/dev/null
}

clock_running() {
    kill -0 "$clock_pid" 2>/dev/null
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

# clock_read_time [#RRGGBB]: takes a picture of the clock and reads the time
# in it. Prints "BEFORE AFTER TEXT": the real time just before and just after
# the picture, in microseconds since the epoch, and what was read.
clock_read_time() {
    local shot=$E2E_DIR/time-$BASHPID.png before after
    before=$(now_us)
    clock_capture "$shot" || return 1
    after=$(now_us)
    echo "$before $after $(clock_read_picture "$shot" "${1:-}")"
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

# clock_menu_key MOVES: opens the menu Toiminnot with F10, moves to an item
# with the arrow keys (a negative count goes up from the bottom: -1 is the
# last item) and presses Return.
clock_menu_key() {
    local moves=$1 key=Down i
    if ((moves < 0)); then
        key=Up
        moves=$((-moves))
    fi
    xsession_activate "$clock_wid" || return 1
    xdotool key F10
    poll "$CLOCK_UI_TIMEOUT" xsession_popup_of "$clock_pid" >/dev/null || return 1
    for ((i = 0; i < moves; i++)); do
        xdotool key "$key"
    done
    xdotool key Return
}

# The Down presses from the top of the opened menu that reach each item (Up
# from the bottom for Sulje).
declare -A CLOCK_MENU_MOVES=([Fontti]=1 [Tausta]=2 [Info]=3 [Sulje]=-1)

# clock_choose ITEM [key|mouse]: chooses ITEM of the menu Toiminnot with the
# keyboard (F10, the arrows and Return) or with the mouse.
clock_choose() {
    case ${2:-key} in
        key) clock_menu_key "${CLOCK_MENU_MOVES[$1]}" ;;
        mouse) clock_menu_click "$1" ;;
        *) return 2 ;;
    esac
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

# clock_choose_colour DIALOG #RRGGBB: types the colour into GTK's colour
# dialog (Alt+N goes to its colour name; Return there only takes the colour
# in) and clicks its button Select.
clock_choose_colour() {
    local dialog=$1 colour=$2 shot=$E2E_DIR/colour-dialog.png x y
    xsession_activate "$dialog" || return 1
    xdotool key alt+n ctrl+a
    xdotool type "$colour"
    xdotool key Return
    poll "$CLOCK_UI_TIMEOUT" clock_dialog_shows "$dialog" Select "$shot" || return 1
    read -r x y <<<"$(screen_find_word "$shot" Select)"
    xdotool mousemove --window "$dialog" "$x" "$y" click 1
}

# clock_dialog_shows WINDOW WORD FILE: WORD can be read in the window, whose
# picture is left in FILE.
clock_dialog_shows() {
    xsession_capture "$1" "$3" && screen_find_word "$3" "$2" >/dev/null
}

# clock_choose_font DIALOG NAME SIZE: chooses exactly the font NAME (family
# and style, e.g. "DejaVu Sans Mono Bold") in SIZE points in GTK's font
# dialog. Its search field (focused when it opens) narrows the list to the
# fonts whose names hold every word typed, which leaves more than one: Bold
# Oblique too, or, where a family has no slanted bold, the Bold Italic that
# Pango makes up for it and lists first. So the row that reads NAME is
# clicked; the dialog is made wide enough to show whole names first, and
# NAME is typed in lower case (the search ignores case) so that the search
# field does not read as NAME. Then over to the size field and back, and
# Return takes the font.
clock_choose_font() {
    local dialog=$1 name=$2 size=$3 shot=$E2E_DIR/font-dialog.png x y
    xsession_activate "$dialog" || return 1
    timeout 5 xdotool windowsize --sync "$dialog" 800 600
    xdotool type "${name,,}"
    # The list is narrowed a moment after the last key.
    poll "$CLOCK_UI_TIMEOUT" clock_dialog_shows_line "$dialog" "$name" "$shot" || return 1
    read -r x y <<<"$(screen_find_line "$shot" "$name")"
    xdotool mousemove --window "$dialog" "$x" "$y" click 1
    xdotool key Tab Tab Tab ctrl+a
    xdotool type "$size"
    xdotool key shift+Tab shift+Tab shift+Tab Return
}

# clock_dialog_shows_line WINDOW TEXT FILE: a line of the window reads TEXT;
# the window's picture is left in FILE.
clock_dialog_shows_line() {
    xsession_capture "$1" "$3" && screen_find_line "$3" "$2" >/dev/null
}

# How long a dialog of the clock gets to come up or to go.
CLOCK_DIALOG_TIMEOUT=10

# clock_set_background HOW #RRGGBB: Tausta chosen (HOW as for clock_choose),
# the colour taken in its dialog, the dialog closed. Where it fails,
# clock_step says what did not happen.
clock_set_background() {
    local dialog
    clock_step="Tausta opens its dialog Taustaväri"
    clock_choose Tausta "$1" || return 1
    dialog=$(xsession_wait_for_window Taustaväri "$CLOCK_DIALOG_TIMEOUT") || return 1
    clock_step="the background colour dialog takes $2 and closes"
    clock_choose_colour "$dialog" "$2" || return 1
    xsession_wait_for_no_window Taustaväri "$CLOCK_DIALOG_TIMEOUT"
}

# clock_set_font HOW NAME SIZE #RRGGBB: Fontti chosen, the font taken in its
# dialog, then the text colour in the dialog Tekstin väri that follows.
clock_set_font() {
    local dialog
    clock_step="Fontti opens the font dialog"
    clock_choose Fontti "$1" || return 1
    dialog=$(clock_wait_for_dialog "$CLOCK_DIALOG_TIMEOUT") || return 1
    clock_step="the font dialog takes $2 $3 and asks for the text colour in 'Tekstin väri'"
    clock_choose_font "$dialog" "$2" "$3" || return 1
    dialog=$(xsession_wait_for_window 'Tekstin väri' "$CLOCK_DIALOG_TIMEOUT") || return 1
    clock_step="the text colour dialog takes $4 and closes"
    clock_choose_colour "$dialog" "$4" || return 1
    xsession_wait_for_no_window 'Tekstin väri' "$CLOCK_DIALOG_TIMEOUT"
}
