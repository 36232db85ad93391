"""tamsel-report: the command line, as the other tools have theirs: a summary
on standard error, each error one line, exit status 0 done, 1 runtime error,
2 usage error."""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, NoReturn, Optional, Sequence, Tuple

from .._errors import CaptureFileError
from ..a2l import A2lError
from .._pairing import DEFAULT_TIMEOUT_MS
from .._reader import DEFAULT_CCP_IDS

PROGRAM = "tamsel-report"
_MOST_TIMEOUT_MS = 86400000
_MOST_CAN_ID = 0x1FFFFFFF


class _Usage(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise _Usage(message)


def _counted(count: int, thing: str) -> str:
    """'1 error', '2 errors': as the monitor's summary counts."""
    return f"{count} {thing}" if count == 1 else f"{count} {thing}s"


def _decimal_or_hex(text: str, most: int) -> Optional[int]:
    # As the monitor reads numbers: decimal, or hex after 0x; no octal.
    hex_digits = len(text) > 2 and text[:2] in ("0x", "0X")
    digits = text[2:] if hex_digits else text
    allowed = "0123456789abcdefABCDEF" if hex_digits else "0123456789"
    if not digits or len(digits) > 16 or any(c not in allowed for c in digits):
        return None
    value = int(digits, 16 if hex_digits else 10)
    return value if value <= most else None


def _timeout(text: str) -> int:
    value = _decimal_or_hex(text, _MOST_TIMEOUT_MS) if text.isdigit() else None
    if not value:
        raise argparse.ArgumentTypeError(f"expected whole milliseconds from 1 to {_MOST_TIMEOUT_MS}, got '{text}'")
    return value


def _ccp_ids(text: str) -> Tuple[int, int]:
    master, comma, slave = text.partition(",")
    ids = (_decimal_or_hex(master, _MOST_CAN_ID), _decimal_or_hex(slave, _MOST_CAN_ID))
    if not comma or ids[0] is None or ids[1] is None:
        raise argparse.ArgumentTypeError(
            f"expected two CAN identifiers MASTER,SLAVE such as 0x7E0,0x7E1, got '{text}'"
        )
    return ids[0], ids[1]


def parser() -> argparse.ArgumentParser:
    from .. import __version__

    parse = _Parser(
        prog=PROGRAM,
        description="Makes one self-contained HTML page of a capture that tamsel-monitor wrote (jsonl or pcapng): "
        "summary, timeline, command latencies, errors, DAQ and signals, in plots that zoom together.",
        epilog="The page needs no network: plotly.js is in it. Exit status: 0 done, 1 runtime error, 2 usage error.",
    )
    parse.add_argument("capture", metavar="CAPTURE", help="the monitor's jsonl or pcapng")
    parse.add_argument("-o", "--output", metavar="FILE",
                       help="write the page to FILE ('-' for standard output; default: CAPTURE with .html)")
    parse.add_argument("--timeout", metavar="MS", type=_timeout, default=DEFAULT_TIMEOUT_MS,
                       help="pcapng: a command with no answer within MS milliseconds is unanswered (default 2000)")
    parse.add_argument("--ccp-ids", metavar="MASTER,SLAVE", type=_ccp_ids, default=DEFAULT_CCP_IDS,
                       help="pcapng: the CAN identifiers the monitor gave CCP master and slave frames "
                       "(default 0x7E0,0x7E1)")
    parse.add_argument("--a2l", metavar="FILE",
                       help="name and scale the signals and addresses by this A2L, as tamsel-monitor --a2l does "
                       "(a jsonl is then decoded again from its records' bytes)")
    parse.add_argument("-q", "--quiet", action="store_true", help="no summary on standard error")
    parse.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}",
                       help="print the version and exit")
    return parse


def default_output(capture: str) -> str:
    root, extension = os.path.splitext(capture)
    return root + ".html" if extension.lower() != ".html" else capture + ".report.html"


def _say(text: str) -> None:
    print(f"{PROGRAM}: {text}", file=sys.stderr)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """tamsel-report's command line; returns the exit status."""
    try:
        arguments = parser().parse_args(argv)
    except _Usage as error:
        _say(f"{error} (see --help)")
        return 2
    from ._report import make_report, save

    output = arguments.output or default_output(arguments.capture)
    try:
        report = make_report(arguments.capture, arguments.timeout, arguments.ccp_ids, arguments.a2l)
    except ImportError as error:
        if not (error.name or "").startswith("plotly"):
            raise
        _say("needs Plotly, which is not installed (Debian: python3-plotly)")
        return 1
    except (CaptureFileError, A2lError) as error:
        _say(str(error))
        return 1
    except OSError as error:
        _say(f"cannot read {arguments.capture}: {error.strerror or error}")
        return 1
    try:
        if output == "-":
            sys.stdout.write(report.html)
            sys.stdout.flush()
        else:
            save(report, output)
    except OSError as error:
        _say(f"cannot write {output}: {error.strerror or error}")
        return 1
    if not arguments.quiet:
        analysis = report.analysis
        where = "standard output" if output == "-" else output
        parts: List[str] = [_counted(analysis.records, "record"), _counted(len(analysis.overflow_ms), "overflow run"),
                            _counted(len(analysis.timeouts), "unanswered command"),
                            _counted(analysis.error_count, "error")]
        span = f" in {analysis.span_ms / 1000:.3f} s" if analysis.first_ms is not None else ""
        _say(f"{where}: {len(report.html.encode('utf-8'))} bytes; {', '.join(parts)}{span}")
        if report.capture.cut_short is not None:
            _say(f"{arguments.capture} was cut short ({report.capture.cut_short}): the report ends at its last "
                 "whole record")
    return 0


def run() -> NoReturn:
    """The console script's entry point."""
    sys.exit(main())
