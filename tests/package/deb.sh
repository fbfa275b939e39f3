#!/usr/bin/env bash
#
# The Debian package: builds it with CPack from a build folder, installs it
# with dpkg, checks what it installed, how the installed program starts and
# that its window, on X11 and on Wayland and run by a user without
# privileges, is matched to its desktop entry and icon, then removes it and
# checks that nothing of it is left.
#
# Usage: deb.sh BUILD_DIR [CPACK [APP_ID]]
#
# Installing a package needs root: as anyone else it exits 77 (skipped), and
# so it does when a noksu package that it did not install itself is there
# already. Prints "ok - ..." / "not ok - ..." for each check and a closing
# "N passed, N failed" line; exits non-zero if any check failed.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/e2e/report.sh
source "$here/../e2e/report.sh"
# shellcheck source=tests/e2e/xsession.sh
source "$here/../e2e/xsession.sh"
# shellcheck source=tests/e2e/wayland-session.sh
source "$here/../e2e/wayland-session.sh"

if [[ $# -lt 1 || $# -gt 3 ]]; then
    echo "usage: $0 BUILD_DIR [CPACK [APP_ID]]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
app_id=${3:-fi.ukkoviisari.noksu}

package=noksu
version=1.1
maintainer="Ukko Viisari"
section=utils
binary=/usr/bin/noksu
applications=/usr/share/applications
desktop=$applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
icon_theme=/usr/share/icons/hicolor
svg_icon=$icon_theme/scalable/apps/$app_id.svg
icon_sizes=(16 24 32 48 64 128 256)
png_icons=()
for size in "${icon_sizes[@]}"; do
    png_icons+=("$icon_theme/${size}x$size/apps/$app_id.png")
done
expected_files=("$binary" "$desktop" "$metainfo" "$svg_icon" "${png_icons[@]}")

# Left while this test has the package installed: a later run that finds the
# package and this file knows the package is the leftover of a run that was
# killed before it could remove it.
marker=/var/tmp/noksu-package-test.installed
# Runs of this test, in other build folders too, take turns.
lock=/run/lock/noksu-package-test.lock

comment() {
    sed 's/^/#   /'
}

installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]]
}

# dpkg ARGS..., waiting a while for another package manager to let go of
# dpkg's lock; dpkg's output is shown as comments.
dpkg_run() {
    local out status deadline=$((SECONDS + 180))
    while true; do
        status=0
        out=$(dpkg "$@" 2>&1 </dev/null) || status=$?
        [[ -z $out ]] || comment <<<"$out"
        ((status != 0)) || return 0
        if grep -q 'locked by another process' <<<"$out" && ((SECONDS < deadline)); then
            echo "# dpkg is busy elsewhere, trying again"
            sleep 3
            continue
        fi
        return "$status"
    done
}

# ----------------------------------------------------------------------------
# whether this test may run here
# ----------------------------------------------------------------------------

((EUID == 0)) || skip "installing a package needs root"

have_tools dpkg dpkg-deb dpkg-query dpkg-shlibdeps file desktop-file-validate appstreamcli \
           flock xev xprop ldd "$cpack" \
    || bail_out "tools missing (scripts/check-hardening installs them)"
[[ -f $build/CPackConfig.cmake ]] || bail_out "no CPackConfig.cmake in $build"

exec 9>"$lock"
flock -w 300 9 || bail_out "another run of this test holds $lock"

if installed; then
    if [[ -e $marker ]]; then
        echo "# removing the package an earlier run of this test left installed"
        dpkg_run -r "$package" || bail_out "could not remove the leftover package"
        rm -f "$marker"
    else
        skip "a $package package that this test did not install is installed"
    fi
fi

e2e_workdir
work=$E2E_DIR
we_installed=""

# At exit, once the programs started here have ended.
remove_what_we_installed() {
    if [[ -n $we_installed ]] && installed; then
        echo "# cleaning up: removing $package"
        dpkg_run -r "$package" || true
    fi
    installed || rm -f "$marker"
}
E2E_CLEANUPS+=(remove_what_we_installed)

# ----------------------------------------------------------------------------
# the package file
# ----------------------------------------------------------------------------

echo "# building the package from $build"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" \
        >"$work/cpack.log" 2>&1; then
    comment <"$work/cpack.log"
    bail_out "cpack failed"
fi
arch=$(dpkg --print-architecture)
deb=$work/cpack/${package}_${version}_$arch.deb
[[ -f $deb ]] || {
    comment <"$work/cpack.log"
    bail_out "cpack made no $(basename "$deb")"
}
pass "cpack -G DEB makes $(basename "$deb")"

field() {
    dpkg-deb -f "$deb" "$1"
}
expect_eq "Package" "$package" "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Maintainer" "$maintainer" "$(field Maintainer)"
expect_eq "Section" "$section" "$(field Section)"
depends=$(field Depends)
echo "# Depends: $depends"

# The package's own files, without the folders that hold them.
package_files() {
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort
}
expect_eq "the package holds the program, its desktop entry, its metadata and its icons" \
    "$(printf '%s\n' "${expected_files[@]}" | sort | xargs)" "$(package_files | xargs)"

# Whether the desktop entry and the metadata agree with each other (the
# launchable names an existing desktop entry, the ids match) is checked on the
# package's tree before it goes anywhere.
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
if appstreamcli validate-tree --no-net "$work/tree/usr" >"$work/tree.log" 2>&1; then
    pass "appstreamcli validate-tree on the package's files"
else
    fail "appstreamcli validate-tree on the package's files"
fi
comment <"$work/tree.log"

# ----------------------------------------------------------------------------
# installed
# ----------------------------------------------------------------------------

: >"$marker"
we_installed=yes
if ! dpkg_run -i "$deb"; then
    fail "dpkg -i $(basename "$deb")"
    exit 1
fi
pass "dpkg -i $(basename "$deb")"

expect_eq "dpkg knows $package $version as installed" "installed $version" \
    "$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$package")"

listed_files() {
    local path
    dpkg -L "$package" | while read -r path; do
        [[ -d $path ]] || printf '%s\n' "$path"
    done | sort
}
expect_eq "dpkg -L lists the program, its desktop entry, its metadata and its icons" \
    "$(printf '%s\n' "${expected_files[@]}" | sort | xargs)" "$(listed_files | xargs)"
check "$binary is an executable file" test -f "$binary" -a -x "$binary"
check "$desktop is a file" test -f "$desktop"
check "$metainfo is a file" test -f "$metainfo"
check "$svg_icon is an SVG image" grep -q '^SVG' <<<"$(file -b "$svg_icon")"
for i in "${!icon_sizes[@]}"; do
    size=${icon_sizes[$i]}
    expect_eq "${png_icons[$i]} is a PNG image of $size x $size pixels" \
        "PNG image data, $size x $size" "$(file -b "${png_icons[$i]}" | cut -d, -f1,2)"
done

# Every wx library the installed program loads comes from a package that the
# package depends on.
wx_libraries=$(ldd "$binary" | awk '/libwx_/ { print $3 }')
if [[ -z $wx_libraries ]]; then
    fail "the installed program loads wxWidgets libraries"
fi
for library in $wx_libraries; do
    owner=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | cut -d: -f1 | head -n1)
    check "$(basename "$library") comes from $owner, which $package depends on" \
        grep -Eq "(^|, )${owner:-unknown}( |,|$)" <<<"$depends"
done
check "no library the installed program loads is missing" \
    bash -c "! ldd '$binary' | grep -q 'not found'"

if desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 && ! [[ -s $work/desktop.log ]]; then
    pass "desktop-file-validate $desktop says nothing"
else
    fail "desktop-file-validate $desktop"
    comment <"$work/desktop.log"
fi
if appstreamcli validate --no-net --pedantic "$metainfo" >"$work/metainfo.log" 2>&1; then
    pass "appstreamcli validate --no-net --pedantic $metainfo"
else
    fail "appstreamcli validate --no-net --pedantic $metainfo"
fi
comment <"$work/metainfo.log"

# The value of KEY in the desktop entry's main group.
entry_value() {
    awk -v key="$1" '
        /^\[/ { main = ($0 == "[Desktop Entry]") }
        main && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
    ' "$desktop"
}

# The program that Exec starts, looked up as a launcher does: an installed
# package's program is found on the PATH of any session.
exec_program=$(entry_value Exec | awk '{ print $1 }')
[[ $exec_program == /* ]] \
    || exec_program=$(PATH=$(dirname "$binary") command -v -- "$exec_program" || true)
expect_eq "the desktop entry's Exec starts $binary" "$binary" "$exec_program"
# What the desktop finds under the entry's Icon name: all of the icon, nothing
# else.
icon=$(entry_value Icon)
expect_eq "the desktop entry's Icon, '$icon', names the installed icons" \
    "$(printf '%s\n' "$svg_icon" "${png_icons[@]}" | sort | xargs)" \
    "$(find "$icon_theme" -path "*/apps/$icon.*" -type f | sort | xargs)"

# ----------------------------------------------------------------------------
# the installed program, asked for its usage
# ----------------------------------------------------------------------------

# A session of its own, with xev reporting every top-level window that gets
# mapped in it.
xsession_start 1024x768x24 || bail_out "no X session"
launch "$work/xev.log" "$work/xev.err" xev -root -event substructure -event property

sync_count=0
# Changes a property of the root window and waits until xev has reported it,
# and with it all that happened on the display before. xev may not be
# listening yet the first time: the property is set again until it is seen.
xev_sync() {
    sync_count=$((sync_count + 1))
    poll 5 xev_saw_sync
}

xev_saw_sync() {
    xprop -root -f _NOKSU_TEST_SYNC 32c -set _NOKSU_TEST_SYNC "$sync_count"
    poll 1 test "$(grep -c '(_NOKSU_TEST_SYNC)' "$work/xev.log")" -ge "$sync_count"
}
xev_sync || bail_out "xev does not report what happens on $DISPLAY"
sync_count=$(grep -c '(_NOKSU_TEST_SYNC)' "$work/xev.log")
maps_before=$(grep -c '^MapNotify' "$work/xev.log" || true)

status=0
timeout 30 "$binary" --help >"$work/help.out" 2>"$work/help.err" || status=$?
xev_sync || bail_out "xev does not report what happens on $DISPLAY"
maps_after=$(grep -c '^MapNotify' "$work/xev.log" || true)

expect_eq "$binary --help exits with status 255" 255 "$status"
check "$binary --help prints the usage on stderr" grep -q '^Usage: noksu' "$work/help.err"
expect_eq "$binary --help prints nothing on stdout" "" "$(cat "$work/help.out")"
expect_eq "$binary --help maps no window" 0 "$((maps_after - maps_before))"
if ((e2e_failed > 0)); then
    echo "# stderr:"
    comment <"$work/help.err"
fi

# ----------------------------------------------------------------------------
# the installed program's window, matched to its desktop entry on X11 and on
# Wayland, as a user without privileges runs it
# ----------------------------------------------------------------------------

# The user's own session: sway, with the user's D-Bus session, in which the
# program also runs on the X display.
wayland_start 1024x768 || bail_out "no Wayland session"
echo "# run by $WAYLAND_USER"

wayland_launch "$work/x11.out" "$work/x11.err" env GDK_BACKEND=x11 DISPLAY="$DISPLAY" "$binary"
clock_pid=$!
if window=$(xsession_wait_for_window Noksu 30); then
    # WM_CLASS(STRING) = "name", "class"; a window without one fails below.
    read -r wm_name wm_class < <(xprop -id "$window" WM_CLASS \
        | sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\1 \2/p') || true
    echo "# WM_CLASS: ${wm_name:-?}, ${wm_class:-?}"
    # The desktop matches a window to the entry named after its WM_CLASS name
    # (on Wayland: its app_id, the same program name in GTK), or to the entry
    # whose StartupWMClass is the window's name or class.
    expect_eq "on X11, the window's WM_CLASS name is the name of the desktop entry" \
        "$desktop" "$applications/${wm_name:-?}.desktop"
    startup_wm_class=$(entry_value StartupWMClass)
    check "the desktop entry's StartupWMClass, '$startup_wm_class', is the window's WM_CLASS" \
        grep -qxF -e "${wm_name:-?}" -e "${wm_class:-?}" <<<"$startup_wm_class"
else
    fail "$binary maps a window titled Noksu on X11"
    comment <"$work/x11.err"
fi
stop_process "$clock_pid"

# The app id of the window titled Noksu, as sway has it.
noksu_app_id() {
    wayland_windows | awk -F'\t' '$2 == "Noksu" { print $1; found = 1 } END { exit !found }'
}

wayland_launch "$work/wayland.out" "$work/wayland.err" env GDK_BACKEND=wayland "$binary"
clock_pid=$!
if app_id=$(poll 30 noksu_app_id | tail -n 1) && [[ -n $app_id ]]; then
    echo "# app_id: $app_id"
    expect_eq "on Wayland, the window's app_id is the name of the desktop entry" \
        "$desktop" "$applications/$app_id.desktop"
else
    fail "$binary maps a window titled Noksu on Wayland"
    comment <"$work/wayland.err"
fi
stop_process "$clock_pid"

# ----------------------------------------------------------------------------
# removed
# ----------------------------------------------------------------------------

if dpkg_run -r "$package"; then
    pass "dpkg -r $package"
    rm -f "$marker"
else
    fail "dpkg -r $package"
fi
expect_eq "dpkg no longer knows $package" "" \
    "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -v '^not-installed$' || true)"
for file in "${expected_files[@]}"; do
    check "$file is gone" test ! -e "$file"
done

e2e_finish
