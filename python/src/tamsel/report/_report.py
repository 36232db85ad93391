"""From a capture file to the report's page."""

from __future__ import annotations

import os
import tempfile
from dataclasses import dataclass
from typing import Optional, Tuple

from .._pairing import DEFAULT_TIMEOUT_MS
from .._reader import DEFAULT_CCP_IDS, A2lGiven, CaptureFile, PathLike, read
from ._analysis import Analysis


@dataclass
class Report:
    """A report made: its page, and what it was made of."""

    html: str
    capture: CaptureFile
    analysis: Analysis


def make_report(
    capture_path: PathLike,
    timeout_ms: int = DEFAULT_TIMEOUT_MS,
    ccp_ids: Tuple[int, int] = DEFAULT_CCP_IDS,
    a2l: A2lGiven = None,
) -> Report:
    """Reads the capture (names and scales by `a2l`, where given) and makes
    its page. Raises CaptureFileError for a file that is no capture, OSError
    for one that cannot be read, tamsel.a2l.A2lError for an A2L that cannot."""
    from .. import __version__
    from ._figures import all_plots
    from ._page import page

    capture = read(capture_path, timeout_ms, ccp_ids, a2l=a2l)
    analysis = Analysis().add_all(capture)
    try:
        modified: Optional[float] = os.path.getmtime(capture.path)
    except OSError:
        modified = None
    return Report(page(capture, analysis, all_plots(analysis), __version__, modified), capture, analysis)


def write_report(
    capture_path: PathLike,
    output_path: PathLike,
    timeout_ms: int = DEFAULT_TIMEOUT_MS,
    ccp_ids: Tuple[int, int] = DEFAULT_CCP_IDS,
    a2l: A2lGiven = None,
) -> Report:
    """Makes the report and writes it to `output_path` (see save())."""
    report = make_report(capture_path, timeout_ms, ccp_ids, a2l)
    save(report, output_path)
    return report


def save(report: Report, output_path: PathLike) -> None:
    """Writes the page to `output_path` whole or not at all: through a file
    beside it, renamed into place."""
    output = os.fspath(output_path)
    directory = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(prefix=".tamsel-report-", suffix=".html", dir=directory)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as out:
            out.write(report.html)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, output)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
