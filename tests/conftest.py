# SPDX-License-Identifier: MIT
"""What the outside tests share: the programs under test, given on the
command line, and the end of the test process."""

import signal
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def pytest_addoption(parser):
    group = parser.getgroup("noksu")
    group.addoption("--noksu", metavar="PATH", type=Path,
                    help="the Linux program under test (default: build-tests/noksu)")
    group.addoption("--noksu-exe", metavar="PATH", type=Path,
                    help="the Windows program under test "
                         "(default: build-windows/noksu.exe)")


def pytest_configure(config):
    # A run ended from outside tears its sessions down as one that ends by
    # itself does: pytest does that for KeyboardInterrupt.
    def interrupt(number, frame):
        raise KeyboardInterrupt(f"signal {number}")
    signal.signal(signal.SIGTERM, interrupt)


def program(request, option, default):
    path = request.config.getoption(option) or ROOT / default
    if not path.exists():
        pytest.fail(f"{path} not found: build it, or name it with {option}", pytrace=False)
    return path.resolve()


@pytest.fixture(scope="session")
def noksu(request):
    """The Linux program under test."""
    return program(request, "--noksu", "build-tests/noksu")


@pytest.fixture(scope="session")
def noksu_exe(request):
    """The Windows program under test."""
    return program(request, "--noksu-exe", "build-windows/noksu.exe")
