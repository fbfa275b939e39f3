# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Shared by the scripts that build and test the Windows program on Linux:
# the project's helpers (scripts/lib.sh), where things are kept, and the cross
# compilers. Source it; it sets no shell options of its own.

# shellcheck disable=SC2034 # the settings are for the scripts that source this

# shellcheck source-path=SCRIPTDIR source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# Everything built once per machine is kept here, outside the work tree.
NOKSU_CACHE=${NOKSU_CACHE:-/var/cache/noksu}

# The cross compilers: the posix thread model, which the C++ standard
# library's threads need.
NOKSU_MINGW_CC=x86_64-w64-mingw32-gcc-posix
NOKSU_MINGW_CXX=x86_64-w64-mingw32-g++-posix

# noksu_elapsed START: minutes and seconds since START (seconds since the
# epoch), as 3m07s.
noksu_elapsed() {
    local seconds=$(( $(date +%s) - $1 ))
    printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}
