"""tamsel.read: the monitor's pcapng rebuilt into the records its jsonl
carries for the same packets; files cut short end at their last whole record;
a file that is no capture is a clear error."""

from __future__ import annotations

import datetime
import json
import struct
import subprocess
from pathlib import Path
from typing import Any, Dict, List

import pytest

import tamsel
from daq_sessions import ODT0, connect, join, processor_info, two_lists
from support import TOOL_TIMEOUT, Monitor, Packet, jsonl_rows, monitor_rows, produce_elsewhere, tool
from test_same_as_monitor import PACKETS

T = tamsel.TrafficType
CCP_IDS = (0x100, 0x1ABCDEF0)  # a standard and an extended identifier

# Beyond what one frame holds: a CCP message over CAN FD's 64 bytes and an
# XCP packet over one datagram's 65503.
LONG_CCP = (T.CcpFromSlave, bytes([0x11]) + bytes(range(99)))
LONG_XCP = (T.XcpFromSlave, bytes([0x05]) + bytes(i % 251 for i in range(65534)))
SESSION: List[Packet] = PACKETS + [LONG_CCP, LONG_XCP, (T.Comment, "a comment, €\x00".encode())]


def pcapng_of(tmp_path: Path, packets: List[Packet], *arguments: str) -> Path:
    path = tmp_path / "run.pcapng"
    monitor = Monitor(path, "--format", "pcapng", *arguments)
    try:
        produce_elsewhere(packets)
    finally:
        monitor.process.send_signal(15)
        monitor.process.communicate(timeout=60)
    assert monitor.process.returncode == 0
    return path


def without_times(row: Dict[str, Any]) -> Dict[str, Any]:
    return {**row, "time_ms": None, "latency_ms": row["latency_ms"] is not None, "clock": None}


def test_the_monitors_pcapng_reads_as_its_jsonl(tmp_path: Path) -> None:
    rows = [row for row in jsonl_rows(monitor_rows(tmp_path, SESSION)) if row["kind"] != "TIMEOUT"]
    path = pcapng_of(tmp_path, SESSION, "--ccp-ids", ",".join(hex(i) for i in CCP_IDS))
    capture = tamsel.read(path, ccp_ids=CCP_IDS)
    assert capture.format == "pcapng" and capture.started_at is not None
    records = list(capture)
    assert capture.cut_short is None
    assert len(records) == len(rows) == len(SESSION)
    # Its times count from the switch-on, as its section says.
    assert [r.clock for r in records] == ["switch_on"] * len(records) and records[0].time_ms >= 0
    assert [r.time_ms for r in records] == sorted(r.time_ms for r in records)
    for record, row in zip(records[:-3], rows):
        assert without_times(record.to_dict()) == without_times(row), row
    # Longer than a frame holds: the frame's bytes, with the record's length.
    for record, (kind, payload), limit in zip(records[-3:-1], [LONG_CCP, LONG_XCP], [64, 65503]):
        assert (record.type, record.length, record.payload) == (kind, len(payload), payload[:limit])
    assert records[-1].text == "a comment, €"


def without_directions(data: bytes) -> bytes:
    """The pcapng with the direction (epb_flags) of every frame cleared, as
    a file written before frames said it."""
    out = bytearray(data)
    offset = 0
    while offset + 8 <= len(out):
        block_type, total = struct.unpack_from("<II", out, offset)
        if block_type == 6:
            at = offset + 28 + ((struct.unpack_from("<I", out, offset + 20)[0] + 3) & ~3)
            while at + 4 <= offset + total - 4:
                code, length = struct.unpack_from("<HH", out, at)
                if code == 0:
                    break
                if code == 2:
                    out[at + 4 : at + 8] = bytes(4)
                at += 4 + ((length + 3) & ~3)
        offset += total
    return bytes(out)


def read_by_the_monitor(path: Path, tmp_path: Path, *arguments: str) -> List[str]:
    """tamsel-monitor --read's jsonl of a capture file, row by row."""
    out = tmp_path / "read.jsonl"
    run = subprocess.run([tool("tamsel-monitor"), "--read", str(path), "-q", "--format", "jsonl", "-o", str(out),
                          *arguments], capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    assert run.returncode == 0, run.stderr
    return out.read_text(encoding="utf-8").split("\n")[:-1]


def test_a_pcapng_reads_on_its_own_clock_as_the_monitors_read(tmp_path: Path) -> None:
    before = datetime.datetime.now(datetime.timezone.utc)
    path = pcapng_of(tmp_path, SESSION[:8] + [(T.Comment, b"end\x00")])
    capture = tamsel.read(path)
    # Times count from the switch-on the section names, to the millisecond.
    assert capture.started_at is not None and abs(capture.started_at - before) < datetime.timedelta(seconds=60)
    assert [r.to_json() for r in capture] == read_by_the_monitor(path, tmp_path)


def test_commands_still_waiting_when_capture_stopped_are_reported_as_the_monitor_does(tmp_path: Path) -> None:
    # A capture whose last TIMEOUT row says it went on past 2 s: as pcapng its
    # statistics say when it stopped, and the commands whose time ran out by
    # then are reported at the end; the one sent later is not.
    rows = [{"seq": 1, "time_ms": 10, "clock": "switch_on", "kind": "-", "type": 1, "length": 2, "stored": 2,
             "hex": "ff00"},
            {"seq": 2, "time_ms": 20, "clock": "switch_on", "kind": "-", "type": 3, "length": 2, "stored": 2,
             "hex": "0107"},
            {"seq": 3, "time_ms": 1500, "clock": "switch_on", "kind": "-", "type": 1, "length": 1, "stored": 1,
             "hex": "fd"},
            {"seq": None, "time_ms": 2030, "clock": "switch_on", "kind": "TIMEOUT", "type": 1}]
    logged = tmp_path / "logged.jsonl"
    logged.write_text("".join(json.dumps(row) + "\n" for row in rows), encoding="utf-8")
    path = tmp_path / "stopped.pcapng"
    run = subprocess.run([tool("tamsel-monitor"), "--read", str(logged), "-q", "--format", "pcapng", "-o", str(path)],
                         capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    assert run.returncode == 0, run.stderr
    records = list(tamsel.read(path))
    assert [(r.kind, r.name, r.time_ms) for r in records[-2:]] == [("TIMEOUT", "CONNECT", 2010),
                                                                  ("TIMEOUT", "CONNECT", 2020)]
    assert [r.to_json() for r in records] == read_by_the_monitor(path, tmp_path)
    # The jsonl decoded again says as much, from its last TIMEOUT row.
    assert [r.to_json() for r in tamsel.read(logged, timeout_ms=2000, byte_order="intel")][1:] == [
        r.to_json() for r in records
    ]


def test_the_settings_given_apply_after_a_leading_overflow_marker(tmp_path: Path) -> None:
    # The note of the settings given follows the marker a capture begins
    # with: read back, the package decodes by them, as --read does.
    steps = join(connect(), processor_info(0, 0, 0), two_lists(), [ODT0])
    rows = [{"seq": 1, "time_ms": 1, "clock": "switch_on", "kind": "OVERFLOW", "type": None, "length": 0,
             "stored": 0, "hex": ""}]
    rows += [{"seq": i, "time_ms": i, "clock": "switch_on", "kind": "-", "type": kind, "length": len(data),
              "stored": len(data), "hex": data.hex()} for i, (kind, data) in enumerate(steps, 2)]
    logged = tmp_path / "logged.jsonl"
    logged.write_text("".join(json.dumps(row) + "\n" for row in rows), encoding="utf-8")
    path = tmp_path / "given.pcapng"
    run = subprocess.run([tool("tamsel-monitor"), "--read", str(logged), "-q", "--daq-id", "byte", "--daq-timestamp",
                          "2,10us", "--format", "pcapng", "-o", str(path)], capture_output=True, text=True,
                         timeout=TOOL_TIMEOUT)
    assert run.returncode == 0, run.stderr
    records = list(tamsel.read(path))
    assert [r.kind for r in records[:2]] == ["OVERFLOW", "NOTE"]
    assert records[1].text == "DAQ: given --daq-id byte --daq-timestamp 2,10us; what the capture says wins"
    assert records[-1].daq_time_s == 0.0466
    assert [r.to_json() for r in records] == read_by_the_monitor(path, tmp_path)


def test_ccp_frames_go_by_their_direction_else_by_the_monitors_identifiers(tmp_path: Path) -> None:
    ccp: List[Packet] = [(T.CcpFromMaster, b"\x01\x01"), (T.CcpFromSlave, b"\xff\x00\x01")]
    path = pcapng_of(tmp_path, ccp, "--ccp-ids", "0x100,0x1ABCDEF0")
    # Each frame says which way it went: no identifiers needed.
    assert [(r.type, r.payload) for r in tamsel.read(path)] == [(int(k), p) for k, p in ccp]
    # A frame that does not say goes by its identifier.
    path.write_bytes(without_directions(path.read_bytes()))
    assert [(r.type, r.payload) for r in tamsel.read(path, ccp_ids=(0x100, 0x1ABCDEF0))] == [
        (int(k), p) for k, p in ccp
    ]
    with pytest.raises(tamsel.CaptureFileError, match=r"CAN identifier 0x100, neither .*0x7E0.*--ccp-ids"):
        list(tamsel.read(path))


def test_a_pcapng_with_nothing_in_it(tmp_path: Path) -> None:
    before = datetime.datetime.now(datetime.timezone.utc)
    capture = tamsel.read(pcapng_of(tmp_path, []))
    assert (capture.format, list(capture)) == ("pcapng", [])
    # It still says when capture was switched on.
    assert capture.started_at is not None and abs(capture.started_at - before) < datetime.timedelta(seconds=60)


@pytest.mark.parametrize(
    "file_format, cut, whole",
    [
        ("jsonl", -5, 3),  # in the middle of the last row
        ("jsonl", -1, 4),  # only its line break lost: the row is whole
        ("pcapng", -10, 3),  # in the middle of the last block
        ("pcapng", 0, 4),
    ],
)
def test_a_capture_cut_short_ends_at_its_last_whole_record(
    tmp_path: Path, file_format: str, cut: int, whole: int
) -> None:
    connected = b"\xff\x00\x00\x08\x08\x00\x01\x01"  # whole, so that the decoder has nothing to note
    packets: List[Packet] = [(T.XcpFromMaster, b"\xff\x00"), (T.XcpFromSlave, connected), (T.Comment, b"x\x00"),
                             (T.XcpFromSlave, b"\x00" * 20)]
    if file_format == "jsonl":
        path = tmp_path / "run.jsonl"
        path.write_text(monitor_rows(tmp_path, packets), encoding="utf-8")
    else:
        path = pcapng_of(tmp_path, packets)
    data = path.read_bytes()
    end = len(data) if file_format == "jsonl" else end_of_last_frame(data)
    path.write_bytes(data[: end + cut])
    capture = tamsel.read(path)
    records = list(capture)
    assert [(r.type, r.payload) for r in records] == [(int(k), p) for k, p in packets[:whole]]
    if whole < len(packets):
        assert capture.cut_short is not None and "cut short" in capture.cut_short
    else:
        assert capture.cut_short is None


def end_of_last_frame(data: bytes) -> int:
    """Where the last packet block ends (the statistics blocks follow it)."""
    offset = end = 0
    while offset + 8 <= len(data):
        block_type, total = struct.unpack_from("<II", data, offset)
        offset += total
        if block_type == 6:
            end = offset
    return end


MONITOR_TEXT = "     0.006  XCP M->S  CMD CONNECT                                          2  FF 00\n"


@pytest.mark.parametrize(
    "content, why",
    [
        (MONITOR_TEXT.encode(), r"it starts with \"     0\.006"),
        (b"seq,time_ms,clock,type,source,kind\r\n", "csv"),
        (bytes.fromhex("d4c3b2a1020004000000"), "a pcap file"),
        (b"\x89PNG\r\n\x1a\n" + bytes(40), r"it starts with"),
        (b'{"name": "not a row"}\n', r"it starts with"),
        (b"[1, 2, 3]\n", r"it starts with"),
    ],
)
def test_a_file_that_is_no_capture_is_a_clear_error(tmp_path: Path, content: bytes, why: str) -> None:
    path = tmp_path / "not-a-capture"
    path.write_bytes(content)
    with pytest.raises(tamsel.CaptureFileError, match=rf"not-a-capture: not a capture: .*{why}"):
        tamsel.read(path)


def test_a_damaged_row_is_named_by_its_line(tmp_path: Path) -> None:
    text = monitor_rows(tmp_path, [(T.XcpFromMaster, b"\xff\x00"), (T.XcpFromSlave, b"\xff\x00")])
    lines = text.split("\n")
    path = tmp_path / "damaged.jsonl"
    path.write_text("\n".join([lines[0], '{"seq":2,"time_ms":', *lines[1:]]), encoding="utf-8")
    with pytest.raises(tamsel.CaptureFileError, match=r"damaged.jsonl, line 2: not a row of tamsel-monitor's jsonl"):
        list(tamsel.read(path))


def test_a_pcapng_of_another_link_type_is_refused(tmp_path: Path) -> None:
    data = bytearray(pcapng_of(tmp_path, []).read_bytes())
    first_interface = int.from_bytes(data[4:8], "little")  # the block after the section header
    assert data[first_interface : first_interface + 4] == b"\x01\x00\x00\x00"
    data[first_interface + 8 : first_interface + 10] = (105).to_bytes(2, "little")  # IEEE 802.11
    path = tmp_path / "wifi.pcapng"
    path.write_bytes(bytes(data))
    with pytest.raises(tamsel.CaptureFileError, match="link type 105, which tamsel-monitor does not write"):
        list(tamsel.read(path))


def test_an_empty_file_is_an_empty_capture(tmp_path: Path) -> None:
    path = tmp_path / "empty.jsonl"
    path.write_bytes(b"")
    capture = tamsel.read(path)
    assert (capture.format, list(capture), capture.cut_short) == ("jsonl", [], None)


def test_fields_a_newer_monitor_adds_are_kept_in_their_order(tmp_path: Path) -> None:
    row = {
        "seq": 7, "time_ms": 120, "clock": "switch_on", "type": 0, "source": "xcp_s2m", "kind": "DAQ",
        "name": None, "answers": None, "latency_ms": None, "pid": 0, "counter": None, "code": None, "text": None,
        "length": 5, "stored": 5, "hex": "0001020304",
        "daq_list": 0, "odt": 0, "daq_timestamp": 1000000, "daq_time_s": 1,
        "signals": [{"name": None, "address": 0x20001100, "extension": 0, "size": 4, "bit": None,
                     "raw": "01020304", "value": 67305985, "unit": None, "text": None}],
        "daq_fault": None, "symbol": None,
        "ecu_time": {"s": 1.5}, "wall_ms": 1767225600000,
    }
    line = json.dumps(row, separators=(",", ":"))
    path = tmp_path / "daq.jsonl"
    path.write_text(line + "\n", encoding="utf-8")
    (record,) = tamsel.read(path)
    assert list(record.extra) == ["ecu_time", "wall_ms"]
    assert (record.daq_list, record.odt, record.signals) == (
        0, 0, (tamsel.Signal(None, 0x20001100, 0, 4, None, b"\x01\x02\x03\x04", 67305985),)
    )
    # Seconds are a float, which the monitor writes without ".0" when whole.
    assert type(record.daq_time_s) is float and record.to_json() == line


def test_the_monitors_rows_make_the_same_records_the_short_way(tmp_path: Path) -> None:
    # A row of the monitor's fields alone is made into its record the short
    # way: the same record as the long way makes, for every kind of row.
    from a2l_sessions import ECU
    from tamsel._jsonl import _row_of, record_of, record_of_any_row
    from test_a2l import CASES
    from test_daq import logged_file, monitor_read

    steps, _ = CASES["every conversion"]
    source = tmp_path / "logged.jsonl"
    unanswered = [(T.XcpFromMaster, b"\xfd"), (T.Comment, b"a\x00"), (T.Comment, b"b\x00"), (T.Comment, b"c\x00")]
    logged_file(source, steps + CASES["the memory commands move, Intel"][0] + unanswered)
    lines = monitor_read(source, tmp_path / "out.jsonl", "--a2l", str(ECU), "--timeout", "1", "--daq-id",
                         "byte").encode().split(b"\n")
    kinds = set()
    for line in lines[:-1]:
        row = _row_of(line)
        kinds.add(row["kind"])
        assert record_of(_row_of(line)) == record_of_any_row(row)
    assert {"NOTE", "TIMEOUT", "DAQ", "CMD", "RES", "ERR", "COMMENT"} <= kinds
