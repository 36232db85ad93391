"""The suite runs against the test copy of the library and the test-bin tools
of one build tree (scripts/stages/*-python.sh sets them up):

    TAMSEL_LIBRARY   build/<preset>/lib/libtamsel-test.so.0
    TAMSEL_TEST_BIN  build/<preset>/test-bin  (tamsel-monitor, tamsel-sim)

Its tests share that copy's capture area and run one at a time.
"""

from __future__ import annotations

import os

import pytest

pytest_plugins = ["pytester"]


def pytest_configure(config: pytest.Config) -> None:
    library = os.environ.get("TAMSEL_LIBRARY", "")
    if not os.path.basename(library).startswith("libtamsel-test"):
        raise pytest.UsageError(
            "set TAMSEL_LIBRARY to a build's test copy (build/<preset>/lib/libtamsel-test.so.0): these tests "
            f"clear and fill the capture area, and must never meet a real session (it is {library!r})"
        )
    test_bin = os.environ.get("TAMSEL_TEST_BIN", "")
    if not os.path.isfile(os.path.join(test_bin, "tamsel-monitor")):
        raise pytest.UsageError(f"set TAMSEL_TEST_BIN to the same build's test-bin directory (it is {test_bin!r})")


@pytest.fixture(autouse=True)
def empty_area() -> None:
    """Every test starts with the ring empty and capture off."""
    import tamsel

    tamsel.load().clear_buffer()
