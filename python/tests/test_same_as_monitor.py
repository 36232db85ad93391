"""The package reads records as tamsel-monitor does: a Python producer's
packets in the monitor's jsonl are the packets logged, and the same packets
taken by a Python consumer carry the jsonl's decoded fields, value for value.
The monitor's text lines are the records' lines wherever the monitor adds no
pairing of its own."""

from __future__ import annotations

from pathlib import Path
from typing import List

import tamsel
from support import Packet, jsonl_rows, monitor_rows, take_all

T = tamsel.TrafficType

# One packet for every way of reading one, the awkward ones included.
PACKETS: List[Packet] = [
    (T.XcpFromMaster, b"\xff\x00"),  # CONNECT
    (T.XcpFromMaster, b"\xc9\x01"),  # a name in XCP 1.1's range below 0xC8
    (T.XcpFromMaster, b"\xc1"),  # no name
    (T.XcpFromMaster, b"\xc0\x00"),  # level 1: GET_VERSION
    (T.XcpFromMaster, b"\xc0\x09"),  # level 1 without a name
    (T.XcpFromMaster, b"\xc0"),  # level-1 prefix alone
    (T.XcpFromMaster, b"\xf2\xff\x58\x43\x50"),  # TRANSPORT_LAYER_CMD GET_SLAVE_ID
    (T.XcpFromMaster, b"\xf2\x01"),  # sub-command without a name
    (T.XcpFromMaster, b"\x05\x01\x02"),  # STIM
    (T.XcpFromSlave, b"\xff\x0d\x00\x08"),  # RES
    (T.XcpFromSlave, b"\xfe\x25"),  # ERR_ACCESS_LOCKED
    (T.XcpFromSlave, b"\xfe\x7e"),  # an error without a name
    (T.XcpFromSlave, b"\xfe"),  # no code
    (T.XcpFromSlave, b"\xfd\x08\x00\x00"),  # EV_TIME_SYNC
    (T.XcpFromSlave, b"\xfd"),
    (T.XcpFromSlave, b"\xfc\x01ECU: \"ok\"\tC:\\cal\x00junk"),  # SERV_TEXT up to its zero
    (T.XcpFromSlave, b"\xfc\x01\xe2\x82 cut \xff\xc3\xa9 \xed\xa0\x80 \xc2\x85"),  # not UTF-8, a C1 control
    (T.XcpFromSlave, b"\xfc\x01"),  # an empty text
    (T.XcpFromSlave, b"\xfc\x00"),  # SERV_RESET
    (T.XcpFromSlave, b"\x00\x00\x00\x4b"),  # DAQ pid 0
    (T.XcpFromSlave, b"\xfb\x01"),  # DAQ pid 251
    (T.CcpFromMaster, b"\x01\x10\x01\x00\x00\x00\x00\x00"),  # CONNECT ctr=16
    (T.CcpFromMaster, b"\x7f"),  # no name, no counter
    (T.CcpFromSlave, b"\xff\x00\x10\x00\x00\x00\x00\x00"),  # CRM acknowledge ctr=16
    (T.CcpFromSlave, b"\xff\x33\x11"),  # a return code without a name
    (T.CcpFromSlave, b"\xff\x01"),  # no counter
    (T.CcpFromSlave, b"\xfe\x01\x00"),  # EV
    (T.CcpFromSlave, b"\xff"),  # no code
    (T.CcpFromSlave, b"\x02\x05\x06"),  # DAQ odt 2
    (T.Comment, b"plain\x00"),
    (T.Comment, b"quotes \"x\", back\\slash, tab\t, bell\x07, \xff\xfe not UTF-8, \xe2\x82\x00after"),
    (T.Comment, b"no terminating zero"),
    (7, b"\x01\x02"),  # another traffic type
    (255, b"\xff"),
]

DECODED_FIELDS = ("kind", "name", "pid", "counter", "code", "text")


def python_records() -> List[tamsel.Record]:
    with tamsel.Capture() as cap:
        for kind, payload in PACKETS:
            assert tamsel.log(kind, payload)
        records = take_all(cap, len(PACKETS))
        assert cap.take() is None
    return records


def test_a_python_producers_records_in_the_monitors_jsonl_carry_the_same_fields(tmp_path: Path) -> None:
    # The monitor's TIMEOUT and NOTE rows are its own analysis, not records.
    rows = [row for row in jsonl_rows(monitor_rows(tmp_path, PACKETS)) if row["kind"] not in ("TIMEOUT", "NOTE")]
    records = python_records()
    assert len(rows) == len(PACKETS)
    for row, record, (kind, payload) in zip(rows, records, PACKETS):
        # What the monitor took is what the Python producer logged.
        assert (row["type"], bytes.fromhex(row["hex"]), row["length"]) == (kind, payload, len(payload))
        assert row["clock"] == "switch_on"
        # And the Python consumer reads it as the monitor does.
        assert record.to_json() == {**{k: row[k] for k in record.to_json()}, "time_ms": record.time_ms}, row
        for field in DECODED_FIELDS:
            assert getattr(record, field) == row[field], (field, row)


def test_text_lines_are_the_monitors_less_the_pairing(tmp_path: Path) -> None:
    text = monitor_rows(tmp_path, PACKETS, "text")
    monitor_lines = [
        line for line in text.split("\n")[:-1] if line[22:30] != "TIMEOUT " and line[12:22] != "note      "
    ]
    records = python_records()
    assert len(monitor_lines) == len(records), text
    for line, record in zip(monitor_lines, records):
        ours, theirs = record.line()[10:], line[10:]  # the time column differs
        if record.kind in ("RES", "ERR", "CRM"):
            # The monitor adds the command answered and the latency after the
            # summary: the rest is the same, the length and bytes too.
            label_and_summary = 2 + 8 + 2 + len(record.summary())
            assert theirs.startswith(ours[:label_and_summary]), (ours, line)
            assert theirs.endswith(ours[2 + 8 + 2 + 48 :]), (ours, line)
        else:
            assert ours == theirs, (ours, line)
