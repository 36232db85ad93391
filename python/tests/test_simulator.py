"""tamsel-sim's session, drained by a Python consumer: every packet and
comment the simulator's producers logged, in their order, read with the
names tamsel-monitor gives the same records, and its DAQ and STIM packets
decoded as the monitor decodes them."""

from __future__ import annotations

import signal
import subprocess
from pathlib import Path
from typing import Dict, List, Tuple

import tamsel
from support import TOOL_TIMEOUT, Monitor, jsonl_rows, monitor_rows, tool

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
        taken = list(cap.records(timeout=0.5))
    logged = simulator_log(log_path)

    assert not any(r.overflow for r in taken)
    # The decoder's notes come among the records: none is a record of the ring.
    records = [r for r in taken if r.kind != "NOTE"]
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

    # Its DAQ set-up is followed: list 0's packets decode into its two ODTs
    # and their signals, the STIM packets into list 1.
    daq = [r for r in records if r.kind == "DAQ" and r.type == tamsel.TrafficType.XcpFromSlave]
    stim = [r for r in records if r.kind == "STIM"]
    assert daq and stim and all(r.daq_fault is None for r in daq + stim), [r.line() for r in daq + stim][:5]
    assert {(r.daq_list, r.odt, len(r.signals or ())) for r in daq} == {(0, 0, 2), (0, 1, 2)}
    assert {(r.daq_list, r.odt) for r in stim} == {(1, 0)}

    # The monitor's names and decoding for the same records, logged again in
    # the same order: every field but the times, the notes included.
    rows = [
        row
        for row in jsonl_rows(monitor_rows(tmp_path, [(r.type, r.payload) for r in records]))  # type: ignore[misc]
        if row["kind"] != "TIMEOUT"
    ]
    assert len(rows) == len(taken)
    for row, r in zip(rows, taken):
        assert {**r.to_dict(), **UNTIMED} == {**row, **UNTIMED}, row


# Another run's times.
UNTIMED = {"time_ms": None, "latency_ms": None}


def test_the_simulators_session_read_from_the_monitors_pcapng(tmp_path: Path) -> None:
    # The reader decodes the pcapng's records, DAQ and notes included, as the
    # monitor decodes the same file.
    pcapng = tmp_path / "sim.pcapng"
    monitor = Monitor(pcapng, "--format", "pcapng")
    try:
        run = subprocess.run([tool("tamsel-sim"), "--duration", "0.3", "--rate", "100"], capture_output=True,
                             text=True, timeout=TOOL_TIMEOUT)
        assert run.returncode == 0, run.stderr
    finally:
        monitor.process.send_signal(signal.SIGTERM)
        monitor.process.communicate(timeout=TOOL_TIMEOUT)
    assert monitor.process.returncode == 0
    read = subprocess.run([tool("tamsel-monitor"), "--read", str(pcapng), "--format", "jsonl", "-q"],
                          capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    assert read.returncode == 0, read.stderr
    rows = [row for row in jsonl_rows(read.stdout) if row["kind"] != "TIMEOUT"]
    records = [r for r in tamsel.read(pcapng) if r.kind != "TIMEOUT"]
    assert sum(1 for r in records if r.signals) > 20
    assert [{**r.to_dict(), **UNTIMED, "clock": None} for r in records] == [{**row, **UNTIMED, "clock": None}
                                                                            for row in rows]
