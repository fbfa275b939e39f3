# SPDX-License-Identifier: MIT
"""The package tests' option: the build folder the package is made from."""

from pathlib import Path


def pytest_addoption(parser):
    group = parser.getgroup("noksu")
    group.addoption("--package-build", metavar="DIR", type=Path,
                    help="the build folder the Debian package is made from; it is "
                         "configured and built first (default: build-pkg)")
