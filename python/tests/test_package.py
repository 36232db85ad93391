"""The package as released: its version is the library's."""

from __future__ import annotations

import re
from pathlib import Path

import tamsel

ROOT = Path(__file__).resolve().parents[2]


def test_the_version_is_the_headers_and_the_projects() -> None:
    header = (ROOT / "TamselDll" / "include" / "tamsel.h").read_text()
    parts = [re.search(rf"#define TAMSEL_VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH")]  # type: ignore[union-attr]
    pyproject = (ROOT / "python" / "pyproject.toml").read_text()
    declared = re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1)  # type: ignore[union-attr]
    assert tamsel.__version__ == declared == ".".join(parts)
