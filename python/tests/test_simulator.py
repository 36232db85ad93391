"""tamsel-sim's session, drained by a Python consumer: every packet and
comment the simulator's producers logged, in their order, read with the
names tamsel-monitor gives the same records."""

from __future__ import annotations

import subprocess
from pathlib import Path
from typing import Dict, List, Tuple

import tamsel
from support import TOOL_TIMEOUT, jsonl_rows, monitor_rows, tool

COMMENTS = ["run 7: \"warm\" start", "C:\\cal\\ecu.hex", "tab\there"]
MASTER_TYPES = {tamsel.TrafficType.XcpFromMaster, tamsel.TrafficType.Comment, tamsel.TrafficType.CcpFromMaster}


def simulator_log(path: Path) -> Dict[str, List[Tuple[int, bytes]]]:
    """Each side's packets in order, from the simulator's --log."""
    sides: Dict[str, List[Tuple[int, bytes]]] = {"master": [], "slave": []}
    for line in path.read_text().splitlines():
        role, kind, hex_bytes = line.split(" ")
        sides[role].append((int(kind), bytes.fromhex(hex_bytes)))
    return sides


def test_the_simulators_session_as_a_python_consumer_takes_it(tmp_path: Path) -> None:
    log_path = tmp_path / "sim.log"
    arguments = [tool("tamsel-sim"), "--duration", "0.4", "--rate", "100", "--log", str(log_path)]
    for text in COMMENTS:
        arguments += ["--comment", text]
    with tamsel.Capture(clear=True) as cap:
        # The session fits the ring many times over: it is taken at the end.
        run = subprocess.run(arguments, capture_output=True, text=True, timeout=TOOL_TIMEOUT)
        assert run.returncode == 0, run.stderr
        records = list(cap.records(timeout=0.5))
    logged = simulator_log(log_path)

    assert not any(r.overflow for r in records)
    seen: Dict[str, List[Tuple[int, bytes]]] = {"master": [], "slave": []}
    for r in records:
        assert r.type is not None
        payload = r.payload[:-1] if r.type == tamsel.TrafficType.Comment else r.payload
        seen["master" if r.type in MASTER_TYPES else "slave"].append((r.type, payload))
    assert len(logged["master"]) > 40 and len(logged["slave"]) > 40
    assert seen == logged
    assert [r.text for r in records[: len(COMMENTS)]] == COMMENTS
    kinds = {r.kind for r in records}
    assert {"CMD", "RES", "ERR", "EV", "SERV", "DAQ", "STIM", "CRM", "COMMENT"} <= kinds
    assert [r.time_ms for r in records] == sorted(r.time_ms for r in records)

    # The monitor's names for the same records, logged again in the same order.
    rows = [
        row
        for row in jsonl_rows(monitor_rows(tmp_path, [(r.type, r.payload) for r in records]))  # type: ignore[misc]
        if row["kind"] not in ("TIMEOUT", "NOTE")
    ]
    assert len(rows) == len(records)
    for row, r in zip(rows, records):
        assert (r.kind, r.name, r.pid, r.counter, r.code, r.text) == (
            row["kind"],
            row["name"],
            row["pid"],
            row["counter"],
            row["code"],
            row["text"],
        ), row
