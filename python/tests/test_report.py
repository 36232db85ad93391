"""tamsel-report's command line (options, exit status and errors as the other
tools have them) and its thinning of series for drawing: the page itself is
looked at in a browser, in test_report_page.py."""

from __future__ import annotations

import math
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import tamsel
from support import TOOL_TIMEOUT, monitor_rows, run_python
from tamsel.report import main
from tamsel.report._thinning import bin_width_ms, thin

T = tamsel.TrafficType
SMALL_SESSION = [(T.Comment, b"hello\x00"), (T.XcpFromMaster, b"\xff\x00"), (T.XcpFromSlave, b"\xff\x00")]


@pytest.fixture
def jsonl(tmp_path: Path) -> Path:
    path = tmp_path / "run.jsonl"
    path.write_text(monitor_rows(tmp_path, SMALL_SESSION), encoding="utf-8")
    return path


def test_the_report_goes_beside_the_capture_and_says_what_it_holds(
    jsonl: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    assert main([str(jsonl)]) == 0
    page = jsonl.with_suffix(".html")
    assert page.stat().st_size > 1_000_000  # plotly.js is in it
    said = capsys.readouterr().err.splitlines()
    assert said == [f"tamsel-report: {page}: {page.stat().st_size} bytes; 3 records, 0 overflow runs, "
                    f"0 unanswered commands, 0 errors in {said[0].rsplit(' in ', 1)[1]}"]
    assert not [path for path in jsonl.parent.iterdir() if path.name.startswith(".tamsel-report-")]


def test_standard_output_and_quiet(jsonl: Path, tmp_path: Path) -> None:
    run = subprocess.run([sys.executable, "-m", "tamsel", "report", str(jsonl), "-o", "-", "-q"],
                         capture_output=True, timeout=TOOL_TIMEOUT)
    assert run.returncode == 0 and run.stderr == b""
    assert run.stdout.startswith(b"<!DOCTYPE html>") and run.stdout.endswith(b"</html>\n")


@pytest.mark.parametrize(
    "arguments, status, said",
    [
        ([], 2, "tamsel-report: the following arguments are required: CAPTURE (see --help)"),
        (["{capture}", "--timeout", "0"], 2,
         "tamsel-report: argument --timeout: expected whole milliseconds from 1 to 86400000, got '0' (see --help)"),
        (["{capture}", "--ccp-ids", "0x7E0"], 2, "tamsel-report: argument --ccp-ids: expected two CAN identifiers "
                                                 "MASTER,SLAVE such as 0x7E0,0x7E1, got '0x7E0' (see --help)"),
        (["{capture}", "--bogus"], 2, "tamsel-report: unrecognized arguments: --bogus (see --help)"),
        (["{missing}"], 1, "tamsel-report: cannot read {missing}: No such file or directory"),
        (["{not_a_capture}"], 1, "tamsel-report: {not_a_capture}: not a capture: neither tamsel-monitor's jsonl nor "
                                 "its pcapng (it starts with \"     0.006  XCP M->S  CM\")"),
        (["{capture}", "-o", "{missing}/report.html"], 1,
         "tamsel-report: cannot write {missing}/report.html: No such file or directory"),
    ],
)
def test_errors_are_one_line_and_an_exit_status(
    jsonl: Path, tmp_path: Path, capsys: pytest.CaptureFixture[str], arguments: List[str], status: int, said: str
) -> None:
    not_a_capture = tmp_path / "run.txt"
    not_a_capture.write_text("     0.006  XCP M->S  CMD CONNECT    2  FF 00\n")
    names = {"capture": jsonl, "missing": tmp_path / "missing", "not_a_capture": not_a_capture}
    before = sorted(tmp_path.iterdir())
    assert main([argument.format(**names) for argument in arguments]) == status
    assert capsys.readouterr().err == said.format(**names) + "\n"
    assert sorted(tmp_path.iterdir()) == before  # nothing written


def test_without_plotly_it_says_what_to_install(jsonl: Path) -> None:
    run = run_python(f"""
        import sys
        sys.modules["plotly"] = None  # as if it were not installed
        from tamsel.report import main
        sys.exit(main([{str(jsonl)!r}, "-o", {str(jsonl.with_suffix(".html"))!r}]))
    """)
    assert (run.returncode, run.stderr) == (1, "tamsel-report: needs Plotly, which is not installed "
                                                "(Debian: python3-plotly)\n")
    assert not jsonl.with_suffix(".html").exists()


def test_the_version_is_the_packages(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as exit:
        main(["--version"])
    assert exit.value.code == 0 and capsys.readouterr().out == f"tamsel-report {tamsel.__version__}\n"


def test_python_m_tamsel_names_its_commands() -> None:
    run = subprocess.run([sys.executable, "-m", "tamsel", "repot"], capture_output=True, text=True,
                         timeout=TOOL_TIMEOUT)
    assert run.returncode == 2 and "no command 'repot'; commands: report" in run.stderr


def series(count: int) -> List[float]:
    return [math.sin(i / 50) for i in range(count)]


@pytest.mark.parametrize("count, buckets", [(10, 100), (200, 100), (100_000, 100), (100_000, 1000)])
def test_thinning_keeps_every_peak_and_dip(count: int, buckets: int) -> None:
    times = list(range(0, 3 * count, 3))
    values = series(count)
    values[count // 3] = 5.0  # a peak of one sample
    values[2 * count // 3] = -7.0  # and a dip
    thinned = thin(times, values, buckets)
    assert max(v for v in thinned.y if v is not None) == 5.0
    assert min(v for v in thinned.y if v is not None) == -7.0
    x = [v for v in thinned.x if v is not None]
    assert x == sorted(x) and x[0] == 0 and x[-1] == times[-1] / 1000  # in order, first and last kept
    assert thinned.kept == count if count <= 4 * buckets else thinned.kept <= 4 * buckets
    assert None not in thinned.x  # a steady series has no gap


@pytest.mark.parametrize("count, buckets, pause_ms", [(300, 1000, 600), (100_000, 500, 2000), (100_000, 20, 2000)])
def test_thinning_keeps_a_pause_as_a_gap(count: int, buckets: int, pause_ms: int) -> None:
    # With 20 slices, the pause is a small part of one.
    pause = (count * 10 // 2, count * 10 // 2 + pause_ms)
    times = [t for t in range(0, 10 * count, 10) if not pause[0] <= t < pause[1]]
    thinned = thin(times, series(len(times)), buckets)
    (gap,) = [i for i, x in enumerate(thinned.x) if x is None]
    # Broken between the samples either side of the pause.
    assert (thinned.x[gap - 1], thinned.x[gap + 1]) == ((pause[0] - 10) / 1000, pause[1] / 1000)
    assert thinned.y[gap] is None


@pytest.mark.parametrize(
    "span, width", [(0, 1), (299, 1), (300, 2), (2255, 10), (180_000, 1000), (86_400_000, 500_000)]
)
def test_bins_have_a_width_a_person_reads(span: int, width: int) -> None:
    assert bin_width_ms(span) == width


def test_an_a2l_names_and_scales_the_reports_signals(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    from a2l_sessions import ECU, entry, little, measured
    from test_daq import logged_file
    from tamsel.report._report import make_report

    logged = tmp_path / "logged.jsonl"
    logged_file(logged, measured([entry(0x1200, 2)], [little(4840, 2), little(40, 2)]))
    signals = make_report(logged, a2l=ECU).analysis.signals
    assert list(signals) == ["speed"] and signals["speed"].unit == "rpm"
    assert list(signals["speed"].values) == [1200.0, 0.0]
    # Without it, the rows are taken as they are: these carry no signals.
    assert make_report(logged).analysis.signals == {}
    assert main([str(logged), "--a2l", str(ECU), "-q"]) == 0 and logged.with_suffix(".html").exists()

    broken = tmp_path / "broken.a2l"
    broken.write_text("/end PROJECT\n")
    assert main([str(logged), "--a2l", str(broken), "-o", str(tmp_path / "not.html")]) == 1
    assert capsys.readouterr().err == f"tamsel-report: {broken}:1: /end PROJECT with no /begin open\n"
    assert not (tmp_path / "not.html").exists()
