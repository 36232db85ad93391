"""The package as released: its version is the library's."""

from __future__ import annotations

import re
from pathlib import Path

import tamsel

ROOT = Path(__file__).resolve().parents[2]


def test_the_version_is_the_headers() -> None:
    header = (ROOT / "TamselDll" / "include" / "tamsel.h").read_text()
    parts = [re.search(rf"#define TAMSEL_VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH")]  # type: ignore[union-attr]
    assert tamsel.__version__ == ".".join(parts)
    # The wheel takes its version from the package, nowhere else.
    pyproject = (ROOT / "python" / "pyproject.toml").read_text()
    assert re.search(r'^version = \{attr = "tamsel.__version__"\}', pyproject, re.M)
