# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# The steps of the whole test suite, each a function that builds or tests one
# thing and leaves its report in $NOKSU_RESULTS: scripts/run-tests runs them
# all, scripts/check-hardening and scripts/windows/test their share. Source
# it after lib.sh; NOKSU_RESULTS must be set.

# The build folders, in the source tree.
NOKSU_TESTS_BUILD=$NOKSU_ROOT/build-tests
NOKSU_ASAN_BUILD=$NOKSU_ROOT/build-asan
NOKSU_LINT_BUILD=$NOKSU_ROOT/build-lint
NOKSU_PKG_BUILD=$NOKSU_ROOT/build-pkg
NOKSU_WINDOWS_BUILD=$(realpath -m "${NOKSU_WINDOWS_BUILD:-$NOKSU_ROOT/build-windows}")
NOKSU_WINDOWS_TESTS_BUILD=$(realpath -m "${NOKSU_WINDOWS_TESTS_BUILD:-$NOKSU_ROOT/build-windows-tests}")

# ----------------------------------------------------------------------------
# the program and its unit tests on Linux
# ----------------------------------------------------------------------------

# Warnings in our own code are errors here, as they are not for packagers.
build_tests() {
    noksu_build "$NOKSU_TESTS_BUILD" -DBUILD_TESTING=ON -DNOKSU_WERROR=ON
}

# unit_tests BUILD REPORT: the unit tests of BUILD, in a private X session.
unit_tests() {
    cd "$1" && noksu_with_x_session ctest --output-on-failure --no-tests=error --timeout 300 \
        --output-junit "$NOKSU_RESULTS/$2.xml"
}

# e2e_tests [PYTEST_OPTION...]: the outside tests against the program built
# with its unit tests.
e2e_tests() {
    noksu_e2e "$NOKSU_TESTS_BUILD/noksu" "$NOKSU_RESULTS" e2e "$@"
}

# ----------------------------------------------------------------------------
# sanitized
# ----------------------------------------------------------------------------

build_asan() {
    noksu_build "$NOKSU_ASAN_BUILD" -DNOKSU_SANITIZE=ON -DBUILD_TESTING=ON -DNOKSU_WERROR=ON
}

# Any finding ends the process; the leaks that GTK's libraries keep by design
# are suppressed by library in tests/lsan.supp.
sanitized() {
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$NOKSU_ROOT/tests/lsan.supp "$@"
}

asan_unit_tests() {
    sanitized unit_tests "$NOKSU_ASAN_BUILD" unit-asan
}

asan_e2e_tests() {
    sanitized noksu_e2e "$NOKSU_ASAN_BUILD/noksu" "$NOKSU_RESULTS" e2e-asan
}

# ----------------------------------------------------------------------------
# linters
# ----------------------------------------------------------------------------

# The same C++ files for the linters and the formatter: ours, not the build's.
cxx_files() {
    local dir
    for dir in "$@"; do
        find "$NOKSU_ROOT/$dir" \( -name '*.cpp' -o -name '*.h' \) -type f
    done | sort
}

# The files are checked with the project's .clang-tidy; its findings are
# errors. Listed by the compile commands, so each is checked as built.
clang_tidy() {
    cmake -S "$NOKSU_ROOT" -B "$NOKSU_LINT_BUILD" -DBUILD_TESTING=ON \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON || return 1
    local runner
    runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14) || {
        echo "no run-clang-tidy"
        return 1
    }
    "$runner" -quiet -p "$NOKSU_LINT_BUILD" -j "$(nproc)" '/(src|tests)/([^/]+/)?[^/]*\.cpp$'
}

cppcheck_files() {
    local files
    mapfile -t files < <(cxx_files src tests | grep '\.cpp$')
    cppcheck --version
    echo "checking ${#files[@]} files: ${files[*]#"$NOKSU_ROOT"/}"
    cppcheck --library=wxwidgets --library=googletest \
        --enable=warning,performance,portability --std=c++17 \
        --error-exitcode=1 --inline-suppr --quiet -I "$NOKSU_ROOT/src" "${files[@]}"
}

clang_format() {
    local files
    mapfile -t files < <(cxx_files src tests bench)
    clang-format --version
    clang-format --dry-run -Werror "${files[@]}"
}

# ----------------------------------------------------------------------------
# the Debian package
# ----------------------------------------------------------------------------

# Builds the package in its own folder, checks it with lintian,
# hardening-check and man; as root, also installs, checks and removes it.
debian_package() {
    noksu_pytest tests/package --package-build "$NOKSU_PKG_BUILD" \
        --junitxml "$NOKSU_RESULTS/package.xml"
}

# ----------------------------------------------------------------------------
# the Windows program
# ----------------------------------------------------------------------------

# noksu.exe, its installer and its zip (and wxWidgets for Windows first,
# unless it is cached).
windows_program() {
    NOKSU_WINDOWS_BUILD=$NOKSU_WINDOWS_BUILD "$NOKSU_ROOT/scripts/windows/package"
}

windows_unit_build() {
    local wx_prefix
    wx_prefix=$("$NOKSU_ROOT/scripts/windows/build-wx" --print-prefix) || return 1
    (cd "$NOKSU_ROOT" && cmake --preset windows-tests -B "$NOKSU_WINDOWS_TESTS_BUILD" \
        -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config") || return 1
    cmake --build "$NOKSU_WINDOWS_TESTS_BUILD" --parallel "$(nproc)" --target noksu_tests
}

# Their report is written where they run: the Windows program reads a path
# as a Windows one.
windows_unit_tests() {
    cd "$NOKSU_RESULTS" && PYTHONPATH=$NOKSU_ROOT/scripts "$NOKSU_PYTHON" -m desktop.wine -- \
        timeout 600 wine "$NOKSU_WINDOWS_TESTS_BUILD/tests/noksu_tests.exe" \
        --gtest_output=xml:unit-windows.xml
}

# The program and its installer, tried in Wine sessions side by side.
windows_tests() {
    noksu_pytest tests/windows --noksu-exe "$NOKSU_WINDOWS_BUILD/noksu.exe" --numprocesses 2 \
        --dist loadfile --junitxml "$NOKSU_RESULTS/windows.xml"
}
