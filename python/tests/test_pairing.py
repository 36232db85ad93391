"""The package pairs answers with commands as tamsel-monitor does: the
monitor's own jsonl, stripped of its pairing and paired again, is the
monitor's jsonl, TIMEOUT rows and all; and the rules hold for sessions whose
times are set exactly."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

import pytest

import tamsel
from support import Packet, jsonl_rows, monitor_rows
from tamsel._decode import decode
from tamsel._record import make_record

T = tamsel.TrafficType
RES = (T.XcpFromSlave, b"\xff")

# Every rule at least once: answers before any command, in turn, late, by CCP
# counter out of order and to a counter never sent; a pending event; and a
# burst of unanswered commands that pushes the oldest out.
AWKWARD: List[Packet] = [
    RES,
    (T.XcpFromMaster, b"\xff\x00"),  # CONNECT
    RES,
    (T.XcpFromMaster, b"\xfd"),  # GET_STATUS
    (T.XcpFromMaster, b"\xfa\x00"),  # GET_ID
    RES,
    (T.XcpFromSlave, b"\xfe\x25"),
    RES,  # late: names GET_ID, the last sent
    (T.CcpFromMaster, b"\x01\x01\x00\x00\x00\x00\x00\x00"),  # CONNECT ctr=1
    (T.CcpFromMaster, b"\x1b\x02\x02\x01\x00\x00\x00\x00"),  # GET_CCP_VERSION ctr=2
    (T.CcpFromSlave, b"\xff\x00\x02\x00\x00\x00\x00\x00"),
    (T.CcpFromSlave, b"\xff\x00\x01\x00\x00\x00\x00\x00"),
    (T.CcpFromSlave, b"\xff\x00\x01\x00\x00\x00\x00\x00"),  # late
    (T.CcpFromSlave, b"\xff\x30\x09"),  # a counter never sent
    (T.CcpFromMaster, b"\x7f"),  # no counter: never answered
    (T.XcpFromMaster, b"\xd1\x00"),  # PROGRAM_CLEAR
    (T.XcpFromSlave, b"\xfd\x05"),  # EV_CMD_PENDING
    RES,
    (T.Comment, b"burst\x00"),
    *[(T.XcpFromMaster, b"\xf4\x04\x00\x00" + n.to_bytes(4, "little")) for n in range(300)],  # SHORT_UPLOAD
    RES,
    (T.XcpFromSlave, b"\x00\x01\x02"),  # DAQ
    # A CCP command never answered, then 300 answered in turn behind it: only
    # commands still waiting count towards the 256, so it is never pushed out.
    (T.CcpFromMaster, b"\x1b\x00\x02\x01\x00\x00\x00\x00"),
    *[packet for n in range(300) for packet in ((T.CcpFromMaster, bytes([0x1B, n % 255 + 1, 2, 1, 0, 0, 0, 0])),
                                                 (T.CcpFromSlave, bytes([0xFF, 0, n % 255 + 1, 0, 0, 0, 0, 0])))],
]


def unpaired(records: Sequence[tamsel.Record]) -> List[tamsel.Record]:
    """The records as taken, before any pairing: the monitor's rows less its
    answers, latencies and TIMEOUT rows."""
    return [dataclasses.replace(r, answers=None, latency_ms=None) for r in records if r.kind != "TIMEOUT"]


def end_of(rows: Sequence[dict]) -> Optional[int]:
    """Where the monitor's capture stopped, as far as its pairing is
    concerned: after its last TIMEOUT row, when those end the file."""
    return rows[-1]["time_ms"] + 1 if rows and rows[-1]["kind"] == "TIMEOUT" else None


@pytest.mark.parametrize("timeout_ms", [1, 60000])
def test_the_monitors_jsonl_paired_again_is_the_monitors_jsonl(tmp_path: Path, timeout_ms: int) -> None:
    # With 1 ms, commands run out of time wherever the run's timing has it;
    # the monitor's times are the same for both, so the rows must be too.
    text = monitor_rows(tmp_path, AWKWARD, "jsonl", "--timeout", str(timeout_ms))
    path = tmp_path / "run.jsonl"
    path.write_text(text, encoding="utf-8")
    rows = jsonl_rows(text)
    kinds = [row["kind"] for row in rows]
    assert "TIMEOUT" in kinds
    if timeout_ms == 60000:
        # Displaced by the burst, whatever the timing: 300 wait where 256 fit.
        displaced = [row for row in rows if row["kind"] == "TIMEOUT" and "later commands" in row["text"]]
        assert len(displaced) >= 300 - 256
    paired = list(tamsel.pair(unpaired(list(tamsel.read(path))), timeout_ms, end_of(rows)))
    assert [r.to_dict() for r in paired] == rows


def test_the_simulators_session_paired_again_is_the_monitors(tmp_path: Path) -> None:
    import subprocess

    from support import TOOL_TIMEOUT, Monitor, tool

    monitor = Monitor(tmp_path / "sim.jsonl", "--format", "jsonl")
    try:
        run = subprocess.run([tool("tamsel-sim"), "--duration", "0.3", "--rate", "100"], capture_output=True,
                             timeout=TOOL_TIMEOUT)
        assert run.returncode == 0, run.stderr
    finally:
        text = monitor.stop()
    rows = jsonl_rows(text)
    assert sum(1 for row in rows if row["answers"]) > 30
    paired = list(tamsel.pair(unpaired(list(tamsel.read(tmp_path / "sim.jsonl"))), 2000, end_of(rows)))
    assert [r.to_dict() for r in paired] == rows


# (time ms, traffic type, payload)
Logged = Tuple[int, int, bytes]


def records_of(logged: Sequence[Logged]) -> List[tamsel.Record]:
    return [
        make_record(seq, time, kind, payload, len(payload), False, *decode(kind, payload))
        for seq, (time, kind, payload) in enumerate(logged, 1)
    ]


def said(records: Sequence[tamsel.Record]) -> List[str]:
    return [r.summary() + (f" +{r.latency_ms}" if r.latency_ms is not None and r.kind != "TIMEOUT" else "")
            for r in records if r.kind != "COMMENT"]


NOTE = (T.Comment, b"-\x00")
CASES = {
    "first in, first out": (
        [(0, 1, b"\xff\x00"), (1, 1, b"\xfd"), (5, 0, b"\xff"), (7, 0, b"\xfe\x25")],
        None,
        ["CMD CONNECT", "CMD GET_STATUS", "RES CONNECT +5", "ERR ERR_ACCESS_LOCKED (GET_STATUS) +6"],
    ),
    "timed out, then answered late": (
        [(0, 1, b"\xfd"), (150, *NOTE), (160, 0, b"\xff")],
        None,
        ["CMD GET_STATUS", "TIMEOUT GET_STATUS: no answer within 100 ms (sent at 0.000 s)", "RES GET_STATUS +160"],
    ),
    "an answer right at the deadline is in time": (
        [(0, 1, b"\xfd"), (100, 0, b"\xff")],
        None,
        ["CMD GET_STATUS", "RES GET_STATUS +100"],
    ),
    "a pending event restarts the time": (
        [(0, 1, b"\xd1\x00"), (80, 0, b"\xfd\x05"), (150, *NOTE), (170, 0, b"\xff")],
        None,
        ["CMD PROGRAM_CLEAR", "EV EV_CMD_PENDING", "RES PROGRAM_CLEAR +170"],
    ),
    "CCP by counter": (
        [(0, 3, b"\x01\x01"), (1, 3, b"\x1b\x02"), (2, 4, b"\xff\x00\x02"), (3, 4, b"\xff\x00\x01"),
         (4, 4, b"\xff\x00\x01")],
        None,
        ["CMD CONNECT ctr=1", "CMD GET_CCP_VERSION ctr=2", "CRM acknowledge ctr=2 (GET_CCP_VERSION) +1",
         "CRM acknowledge ctr=1 (CONNECT) +3", "CRM acknowledge ctr=1 (CONNECT) +4"],
    ),
    "two protocols run out in time order": (
        [(0, 3, b"\x01\x07"), (10, 1, b"\xfd"), (5, 3, b"\x1b\x08"), (300, *NOTE)],
        None,
        ["CMD CONNECT ctr=7", "CMD GET_STATUS", "CMD GET_CCP_VERSION ctr=8",
         "TIMEOUT CONNECT ctr=7: no answer within 100 ms (sent at 0.000 s)",
         "TIMEOUT GET_CCP_VERSION ctr=8: no answer within 100 ms (sent at 0.005 s)",
         "TIMEOUT GET_STATUS: no answer within 100 ms (sent at 0.010 s)"],
    ),
    "the end of the capture": (
        [(0, 1, b"\xfd"), (20, 1, b"\xfa\x00")],
        110,
        ["CMD GET_STATUS", "CMD GET_ID", "TIMEOUT GET_STATUS: no answer within 100 ms (sent at 0.000 s)"],
    ),
    "an answer with nothing sent": (
        [(0, 0, b"\xff"), (1, 0, b"\xfe\x20"), (2, 4, b"\xff\x00\x05")],
        None,
        ["RES (no command seen)", "ERR ERR_CMD_UNKNOWN (no command seen)",
         "CRM acknowledge ctr=5 (no command with this counter)"],
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_the_pairing_rules(case: str) -> None:
    logged, end_ms, expected = CASES[case]
    assert said(list(tamsel.pair(records_of(logged), timeout_ms=100, end_ms=end_ms))) == expected


def test_answered_commands_leave_the_room_to_the_waiting_ones() -> None:
    # One CCP command never answered, then 300 answered in turn behind it,
    # then 255 more that wait: 256 wait, and none is pushed out; the 257th
    # pushes the oldest out.
    unanswered = [(0, 3, b"\x1b\x00")]
    answered = [step for n in range(300) for step in ((0, 3, bytes([0x1B, n % 255 + 1])),
                                                      (0, 4, bytes([0xFF, 0, n % 255 + 1])))]
    waiting = [(1, 3, bytes([0x1B, n % 255 + 1])) for n in range(255)]
    paired = list(tamsel.pair(records_of(unanswered + answered + waiting), timeout_ms=100))
    assert [r for r in paired if r.kind == "TIMEOUT"] == []
    paired = list(tamsel.pair(records_of(unanswered + answered + waiting + [(2, 3, b"\x1b\x01")]), timeout_ms=100))
    (timeout,) = [r for r in paired if r.kind == "TIMEOUT"]
    assert (timeout.counter, timeout.text, timeout.time_ms) == (0, "no answer before 256 later commands (record 1)", 2)


def test_the_oldest_of_257_waiting_commands_makes_room() -> None:
    logged = [(0, 1, bytes([0xF4, 4, n % 256])) for n in range(257)] + [(1, 0, b"\xff")]
    paired = list(tamsel.pair(records_of(logged), timeout_ms=100))
    (timeout,) = [r for r in paired if r.kind == "TIMEOUT"]
    assert paired.index(timeout) == 256  # before the command that pushed it out
    assert (timeout.text, timeout.latency_ms) == ("no answer before 256 later commands (record 1)", 0)
    assert paired[-1].latency_ms == 1 and paired[-1].answers == "SHORT_UPLOAD"
