# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Shared by the project's scripts (scripts/, scripts/windows/, bench/): the
# Debian packages they need, installing the missing ones, messages, and
# building.

NOKSU_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian 12 packages, in one place, by what needs them; each script
# installs the groups it uses. Packages come with their Recommends (apt's
# default), but a Recommends that a check relies on is named here all the
# same: apt may be set to leave them out.
# shellcheck disable=SC2034
{
    # To build the program (wxWidgets 3.2 on GTK 3).
    NOKSU_BUILD_PACKAGES=(build-essential cmake pkg-config libwxgtk3.2-dev libgtk-3-dev librsvg2-bin)
    # To run it in a virtual X server with a D-Bus session and drive it from
    # outside (the session library, scripts/desktop): through its
    # accessibility tree (GTK's AT-SPI bridge, read with pyatspi), the
    # keyboard and the mouse, windows' properties read with python-xlib,
    # reading what only the screen shows with Pillow and tesseract; the tests
    # and the screenshot choose DejaVu fonts in the clock's font dialog.
    NOKSU_X_PACKAGES=(xvfb xauth openbox xdotool x11-utils imagemagick wmctrl
                      dbus at-spi2-core libatk-adaptor python3-pyatspi python3-xlib python3-pil
                      tesseract-ocr tesseract-ocr-eng fonts-dejavu-core)
    # To run it in a headless Wayland session (sway, with the accessibility
    # bus of its D-Bus session) and drive it from outside: windows as sway
    # sees them (its IPC, through i3ipc), pictures with grim, keys with wtype.
    NOKSU_WAYLAND_PACKAGES=(sway python3-i3ipc grim wtype jq dbus-daemon at-spi2-core)
    # For the outside tests on other desktops: the window managers of GNOME
    # (mutter), Xfce (xfwm4, with its settings daemon xfconfd) and KDE
    # (KWin, with the Breeze frame) in the X session, KWin on Wayland
    # (driven through D-Bus with systemd's busctl), and a window that can be
    # resized (GTK, in Debian's Python) to show each one's means act.
    NOKSU_DESKTOP_PACKAGES=(mutter xfwm4 xfconf kwin-x11 kwin-wayland kwin-style-breeze
                            systemd python3-gi gir1.2-gtk-3.0)
    # For the outside tests' screen reader: Orca in the clock's X session,
    # speaking through a speech-dispatcher of its own whose generic module
    # runs `true`, its sound through libao's null driver (the audio plugins);
    # pgrep sees another Orca of the same user, which Orca will not start
    # beside.
    NOKSU_SCREEN_READER_PACKAGES=(orca speech-dispatcher speech-dispatcher-audio-plugins
                                  libao4 procps)
    # The outside tests' runner, with per-test time limits, its plugin that
    # runs tests in processes side by side, and the one that runs them in a
    # random order (docs/testing.md).
    NOKSU_PYTEST_PACKAGES=(python3-pytest python3-pytest-timeout python3-pytest-xdist
                           python3-pytest-random-order)
    # For the unit tests (GoogleTest, and Xlib, through which they wait for
    # the window manager), the outside tests' runner and their screen reader,
    # the test that builds, installs and checks the Debian package (with
    # lintian, devscripts' hardening-check and man-db's man; python3-debian
    # reads the package's files), and the end-to-end tests that move the
    # clock the program sees, change the time zone under it and watch its
    # memory.
    NOKSU_TEST_PACKAGES=(libgtest-dev googletest libx11-dev "${NOKSU_PYTEST_PACKAGES[@]}"
                         "${NOKSU_SCREEN_READER_PACKAGES[@]}"
                         dpkg-dev file desktop-file-utils appstream lintian devscripts man-db
                         python3-debian faketime valgrind tzdata)
    # For the linters of scripts/check-hardening.
    NOKSU_LINT_PACKAGES=(clang-tidy cppcheck clang-format)
    # To cross-build wxWidgets and the program for Windows, from Debian's own
    # source package of wxWidgets, and the unit tests with GoogleTest built
    # from its sources.
    NOKSU_MINGW_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix dpkg-dev xz-utils googletest)
    # To package the Windows program and take it apart again: wixl makes the
    # MSI and msitools reads it, icoutils reads the exe's icons and
    # rsvg-convert renders the icon to compare them with.
    NOKSU_WINDOWS_PACKAGING_PACKAGES=(wixl msitools icoutils librsvg2-bin)
    # To run the Windows program: Wine and the Liberation fonts, which Wine
    # takes for the Windows fonts it lacks and the tests read the time in.
    # (fonts-wine comes with Wine; Debian 12's Wine does not find it.)
    NOKSU_WINE_PACKAGES=(wine wine64 fonts-liberation)
    # For bench/run, besides the build: its reference clock, its X servers
    # and its Wayland compositor (through the session library, in Debian's
    # Python), callgrind, the plot, and the headers of its start-up timer.
    NOKSU_BENCH_PACKAGES=(x11-apps xvfb sway python3-xlib python3-pil python3-i3ipc
                          valgrind gnuplot-nox fontconfig libx11-dev)
}

# Messages go to stderr: some scripts print their result on stdout.
noksu_say() {
    printf '==> %s\n' "$*" >&2
}

noksu_die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}

# The packages among the arguments that are not installed.
noksu_missing_packages() {
    local package
    for package in "$@"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
            printf '%s\n' "$package"
        fi
    done
}

# noksu_install_packages PACKAGE...: installs those that are missing with
# apt-get, as root or through sudo, waiting for another apt to finish. The
# package lists are updated once for a script and the scripts it starts.
noksu_install_packages() {
    command -v dpkg-query >/dev/null 2>&1 \
        || noksu_die "no dpkg-query: this script installs Debian packages; install these yourself: $*"
    local missing
    mapfile -t missing < <(noksu_missing_packages "$@")
    if ((${#missing[@]} == 0)); then
        noksu_say "Packages: all ${#} needed are installed."
        return 0
    fi

    local sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null 2>&1 \
            || noksu_die "not root and no sudo: install these packages as root: ${missing[*]}"
        sudo=(sudo)
    fi
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0
               -o DPkg::Lock::Timeout=600)

    noksu_say "Installing missing packages: ${missing[*]}"
    if [[ -z ${NOKSU_APT_UPDATED:-} ]]; then
        "${apt[@]}" update </dev/null >&2 || noksu_die "apt-get update failed"
        export NOKSU_APT_UPDATED=yes
    fi
    "${apt[@]}" install -y "${missing[@]}" </dev/null >&2 \
        || noksu_die "could not install: ${missing[*]}"
}

# Debian's Python, which has the modules the session library needs (pyenv or
# a virtual environment on PATH may not).
NOKSU_PYTHON=/usr/bin/python3

# noksu_with_x_session COMMAND...: runs COMMAND in a private X session (Xvfb
# with openbox and a D-Bus session), which the unit tests need: a window's
# frame, and so the room left for what it holds, is only known once a window
# manager manages it.
noksu_with_x_session() {
    PYTHONPATH=$NOKSU_ROOT/scripts "$NOKSU_PYTHON" -m desktop.x11 --screen 1280x1024x24 -- "$@"
}

# noksu_pytest ARG...: the outside tests (pytest.ini at the root says where).
noksu_pytest() {
    (cd "$NOKSU_ROOT" && "$NOKSU_PYTHON" -m pytest "$@")
}

# noksu_e2e NOKSU RESULTS NAME [PYTEST_OPTION...]: tests/e2e against the
# program NOKSU, its results in RESULTS/NAME.xml. Two modules run at a time,
# each in a process of its own with its own sessions: the tests mostly wait
# for a clock, and two of them wait side by side.
noksu_e2e() {
    local noksu=$1 results=$2 name=$3 status=0
    shift 3
    noksu_pytest tests/e2e --noksu "$noksu" --numprocesses 2 --dist loadfile \
        --junitxml "$results/$name.xml" "$@" || status=$?
    # With options, none of the chosen tests may be among them (pytest's 5).
    if ((status == 5 && $# > 0)); then status=0; fi
    return "$status"
}

# noksu_step NAME LOG COMMAND...: runs COMMAND (a step of scripts/steps.sh)
# in a subshell of its own, its output in LOG, and prints one line: the step,
# its result and its time, followed by the log's last lines if it failed.
# Steps may run side by side: each line is printed whole, and recorded in the
# file NOKSU_STEPS for noksu_steps_summary.
noksu_step() {
    local name=$1 log=$2 begin=$SECONDS status=0 result
    shift 2
    mkdir -p "$(dirname "$log")"
    ("$@") >"$log" 2>&1 </dev/null || status=$?
    result=passed
    ((status == 0)) || result="FAILED ($status)"
    {
        flock 9
        printf '==> %-34s %-11s %5d s   %s\n' "$name" "$result" "$((SECONDS - begin))" \
            "${log#"$NOKSU_ROOT"/}" >&2
        if ((status != 0)); then
            tail -n 60 "$log" | sed 's/^/    /' >&2
        fi
        printf '%s\t%s\t%s\n' "$name" "$result" "$((SECONDS - begin))" >&9
    } 9>>"$NOKSU_STEPS"
    return "$status"
}

# noksu_steps_summary STARTED: the steps recorded in NOKSU_STEPS, slowest
# first, and the time since STARTED (bash's SECONDS) they took side by side;
# fails if any of them failed.
noksu_steps_summary() {
    local started=$1
    echo "Steps, slowest first:"
    sort -t $'\t' -k3,3nr "$NOKSU_STEPS" | while IFS=$'\t' read -r name result seconds; do
        printf '  %-34s %-11s %5d s\n' "$name" "$result" "$seconds"
    done
    printf '  %-34s %-11s %5d s\n' "in all, side by side" "" "$((SECONDS - started))"
    ! grep -q $'\tFAILED' "$NOKSU_STEPS"
}

# noksu_build BUILD_DIR [CMAKE_OPTION...]: configures and builds there.
noksu_build() {
    local dir=$1
    shift
    noksu_say "Configuring in $dir"
    cmake -S "$NOKSU_ROOT" -B "$dir" "$@" || noksu_die "configuring failed"
    noksu_say "Building in $dir"
    cmake --build "$dir" --parallel "$(nproc)" || noksu_die "building failed"
}
