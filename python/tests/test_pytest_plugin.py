"""The pytest plugin, in inner test runs of pytester: a failing test's report
shows its traffic as the monitor's text lines, and --tamsel-jsonl keeps one
file per test. And its drain: a test may log more than the ring holds."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap
import time

import pytest

import tamsel
from support import TOOL_TIMEOUT
from tamsel.pytest_plugin import TestCapture

INNER_TESTS = """
    import subprocess, sys
    import tamsel

    def test_fails(tamsel_capture):
        tamsel.comment("phase: unlock")
        tamsel.log(tamsel.TrafficType.XcpFromMaster, b"\\xf0\\x02\\x12\\x34")
        tamsel.log(tamsel.TrafficType.XcpFromSlave, b"\\xfe\\x25")
        tamsel_capture.wait_for(lambda r: r.kind == "ERR")
        assert False, "the ECU said no"

    def test_passes_with_traffic_from_another_process(tamsel_capture):
        code = "import tamsel; tamsel.log(tamsel.TrafficType.XcpFromSlave, bytes([3, 1, 2]))"
        subprocess.run([sys.executable, "-c", code], check=True)
        assert tamsel_capture.wait_for(lambda r: r.kind == "DAQ").pid == 3

    def test_fails_without_the_fixture():
        tamsel.comment("not captured")
        assert False
"""


def test_a_failing_tests_report_shows_its_traffic(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_inner=textwrap.dedent(INNER_TESTS))
    jsonl = pytester.path / "traffic"
    result = pytester.runpytest_subprocess("-p", "tamsel.pytest_plugin", f"--tamsel-jsonl={jsonl}")
    result.assert_outcomes(passed=1, failed=2)
    result.stdout.fnmatch_lines(
        [
            "*_ test_fails _*",
            "*the ECU said no*",
            "*- tamsel traffic -*",
            "3 records taken during the test",
            "* 0.* comment   phase: unlock",
            "* 0.* XCP M->S  CMD DOWNLOAD * 4  F0 02 12 34",
            "* 0.* XCP S->M  ERR ERR_ACCESS_LOCKED (DOWNLOAD) +* ms * 2  FE 25",  # paired as the monitor pairs
            "*_ test_fails_without_the_fixture _*",
        ]
    )
    assert result.stdout.str().count("- tamsel traffic -") == 1

    files = sorted(path.name for path in jsonl.iterdir())
    assert files == ["test_inner.py_test_fails.jsonl", "test_inner.py_test_passes_with_traffic_from_another_process.jsonl"]
    rows = [json.loads(line) for line in (jsonl / files[0]).read_text().splitlines()]
    assert [(row["seq"], row["kind"], row["name"], row["hex"]) for row in rows] == [
        (1, "COMMENT", None, b"phase: unlock\x00".hex()),
        (2, "CMD", "DOWNLOAD", "f0021234"),
        (3, "ERR", "ERR_ACCESS_LOCKED", "fe25"),
    ]
    assert rows[2]["source"] == "xcp_s2m" and rows[2]["code"] == 37
    # The monitor's rows: every field of its jsonl, the pairing included.
    assert list(rows[2]) == ["seq", "time_ms", "clock", "type", "source", "kind", "name", "answers", "latency_ms",
                             "pid", "counter", "code", "text", "length", "stored", "hex", "daq_list", "odt",
                             "daq_timestamp", "daq_time_s", "signals", "daq_fault", "symbol"]
    assert (rows[2]["answers"], rows[2]["latency_ms"]) == ("DOWNLOAD", rows[2]["time_ms"] - rows[1]["time_ms"])


BURST_PRODUCER = """
    import struct, sys, tamsel
    for burst in range(3):
        for n in range(burst * 2500, (burst + 1) * 2500):
            assert tamsel.log(tamsel.TrafficType.XcpFromSlave, struct.pack("<BI", 0, n) + bytes(59))
        print("burst", flush=True)
        sys.stdin.readline()
"""


def test_the_fixture_drains_while_the_test_runs() -> None:
    # Three bursts, each within the ring, together twice what it holds: the
    # next burst starts only once the fixture's thread has taken the last.
    capture = TestCapture(tamsel.Capture())
    capture._start()
    producer = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(BURST_PRODUCER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert producer.stdin is not None and producer.stdout is not None
        for burst in range(1, 4):
            assert producer.stdout.readline() == "burst\n"
            deadline = time.monotonic() + TOOL_TIMEOUT
            while len(capture._records) < burst * 2500:  # taken by the thread alone
                assert time.monotonic() < deadline, f"{len(capture._records)} records taken"
                time.sleep(0.001)
            producer.stdin.write("next\n")
            producer.stdin.flush()
        assert producer.wait(timeout=TOOL_TIMEOUT) == 0
    finally:
        producer.kill()
        capture._finish()
    records = capture.records
    assert not any(r.overflow for r in records)
    assert [int.from_bytes(r.payload[1:5], "little") for r in records] == list(range(7500))
