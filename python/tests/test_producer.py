"""Producers and consumer in this process: what is logged is what is taken,
and a wrong argument raises before the library sees it, logging nothing."""

from __future__ import annotations

import dataclasses

import pytest

import tamsel
from support import run_python, take_all


def test_packets_and_comments_come_back_whole_and_in_order() -> None:
    packets = [
        (tamsel.TrafficType.XcpFromMaster, b"\xff\x00"),
        (tamsel.TrafficType.XcpFromSlave, b"\xff\x0d\x00\x08\x08\x00\x01\x01"),
        (tamsel.TrafficType.CcpFromMaster, bytes(8)),
        (200, b"\x01\x02\x03"),
        (tamsel.TrafficType.XcpFromSlave, bytearray(b"\x05" * 300)),
        (tamsel.TrafficType.CcpFromSlave, memoryview(b"\xffxyz\x00\x01")[1:4]),
    ]
    with tamsel.Capture() as cap:
        assert cap.switched_on
        assert tamsel.comment("phase 1")
        for kind, payload in packets:
            assert tamsel.log(kind, payload) is True
        records = take_all(cap, len(packets) + 1)
        assert cap.take() is None
    assert [r.seq for r in records] == list(range(1, len(packets) + 2))
    assert (records[0].type, records[0].payload, records[0].text) == (2, b"phase 1\x00", "phase 1")
    assert [(r.type, r.payload, r.length) for r in records[1:]] == [
        (int(kind), bytes(payload), len(payload)) for kind, payload in packets
    ]
    assert all(not r.overflow and 0 <= r.time_ms < 60000 for r in records)


def test_the_longest_packet_keeps_its_length_and_the_stored_bytes() -> None:
    payload = bytes(i % 251 for i in range(tamsel.MAX_PAYLOAD))
    with tamsel.Capture() as cap:
        assert tamsel.log(tamsel.TrafficType.XcpFromSlave, payload)
        (record,) = take_all(cap, 1)
    assert record.length == tamsel.MAX_PAYLOAD
    assert record.payload == payload[: tamsel.MAX_STORED]
    assert record.line().endswith(f"... (+{tamsel.MAX_PAYLOAD - 16} bytes)")


@pytest.mark.parametrize(
    "text, stored",
    [
        ("x" * 80, b"x" * 80),
        ("x" * 81, b"x" * 80),
        ("é" * 41, "é".encode() * 40),  # 82 bytes: cut between two characters
        ("a" + "é" * 40, b"a" + "é".encode() * 39),  # byte 80 would split the last one
        ("€" * 27, "€".encode() * 26),  # three-byte characters: 81 bytes
        ("", b""),
    ],
)
def test_comments_are_cut_at_the_librarys_limit_never_inside_a_character(text: str, stored: bytes) -> None:
    with tamsel.Capture() as cap:
        assert tamsel.comment(text)
        (record,) = take_all(cap, 1)
    assert record.payload == stored + b"\x00"
    assert record.text == stored.decode()


def test_a_full_ring_refuses_and_the_consumer_meets_the_marker() -> None:
    payload = bytes(64)
    with tamsel.Capture() as cap:
        logged = 0
        while tamsel.log(tamsel.TrafficType.XcpFromSlave, payload):
            logged += 1
            assert logged < 100000, "the ring never filled"
        assert not tamsel.log(tamsel.TrafficType.XcpFromSlave, payload)
        records = take_all(cap, logged + 1)
        assert cap.take() is None
    assert all(r.payload == payload for r in records[:-1])
    marker = records[-1]
    assert marker.overflow and marker.kind == "OVERFLOW"
    assert (marker.type, marker.payload, marker.length, marker.name, marker.source) == (None, b"", 0, None, None)
    assert "OVERFLOW: records lost from" in marker.line()


BAD_LOGS = [
    ("str kind", "1", b"\x01", TypeError),
    ("float kind", 1.0, b"\x01", TypeError),
    ("None kind", None, b"\x01", TypeError),
    ("bool kind", True, b"\x01", TypeError),
    ("negative kind", -1, b"\x01", ValueError),
    ("kind over a byte", 256, b"\x01", ValueError),
    ("str payload", 1, "\x01", TypeError),
    ("int payload", 1, 5, TypeError),
    ("list payload", 1, [1, 2], TypeError),
    ("None payload", 1, None, TypeError),
    ("empty payload", 1, b"", ValueError),
    ("payload over 65535 bytes", 1, bytes(65536), ValueError),
]

BAD_COMMENTS = [
    ("bytes text", b"phase", TypeError),
    ("None text", None, TypeError),
    ("int text", 5, TypeError),
    ("text with NUL", "before\x00after", ValueError),
    ("lone surrogate", "half \ud800", ValueError),
]


@pytest.mark.parametrize("what, kind, payload, error", BAD_LOGS, ids=[case[0] for case in BAD_LOGS])
def test_a_wrong_packet_raises_and_logs_nothing(what: str, kind: object, payload: object, error: type) -> None:
    with tamsel.Capture() as cap:
        with pytest.raises(error) as raised:
            tamsel.log(kind, payload)  # type: ignore[arg-type]
        assert "kind" in str(raised.value) or "payload" in str(raised.value)
        assert tamsel.comment("after")
        assert [r.kind for r in take_all(cap, 1)] == ["COMMENT"]
        assert cap.take() is None


@pytest.mark.parametrize("what, text, error", BAD_COMMENTS, ids=[case[0] for case in BAD_COMMENTS])
def test_a_wrong_comment_raises_and_logs_nothing(what: str, text: object, error: type) -> None:
    with tamsel.Capture() as cap:
        with pytest.raises(error, match="text"):
            tamsel.comment(text)  # type: ignore[arg-type]
        assert tamsel.log(tamsel.TrafficType.XcpFromMaster, b"\xfd")
        assert [r.name for r in take_all(cap, 1)] == ["GET_STATUS"]
        assert cap.take() is None


def test_capture_switches_off_only_what_it_switched_on() -> None:
    with tamsel.Capture(daq=False) as outer:
        assert outer.switched_on
        with tamsel.Capture(daq=False) as inner:
            assert not inner.switched_on
        # Still on: the inner one found it on and left it so.
        assert tamsel.log(tamsel.TrafficType.XcpFromMaster, b"\xff\x00")
        assert tamsel.log(tamsel.TrafficType.XcpFromSlave, b"\x00\x01")  # DAQ: filtered out
        assert [r.kind for r in take_all(outer, 1)] == ["CMD"]
        assert outer.take() is None
    assert tamsel.log(tamsel.TrafficType.XcpFromMaster, b"\xff\x00")  # capture off: not logged
    with tamsel.Capture() as cap:
        assert cap.take() is None


def test_a_clear_takes_nobodys_capture_over() -> None:
    with tamsel.Capture(daq=False) as outer:
        assert tamsel.comment("dropped by the clear")
        with tamsel.Capture(daq=False, clear=True) as inner:
            assert not inner.switched_on
        # Still on for the first, which switched it on.
        assert tamsel.comment("still on")
        assert [r.text for r in take_all(outer, 1)] == ["still on"]
    with tamsel.Capture(clear=True) as alone:
        assert alone.switched_on, "a clear of a capture nobody had on is this one's"
    assert tamsel.comment("capture off: not logged")
    with tamsel.Capture() as cap:
        assert cap.take() is None


def test_a_capture_that_found_capture_on_counts_from_its_own_start() -> None:
    # Another process never switched capture on: the library hands it raw
    # ticks (ms since boot), which its capture turns into ms since its start.
    with tamsel.Capture() as cap:
        run = run_python(
            """
            import tamsel, time
            with tamsel.Capture() as cap:
                assert tamsel.comment("from the second consumer")
                deadline = time.monotonic() + 60
                while (record := cap.take()) is None:
                    assert time.monotonic() < deadline
                    time.sleep(0.001)
                print(cap.switched_on, record.time_ms, record.text)
            """
        )
        assert run.returncode == 0, run.stderr
        switched_on, time_ms, text = run.stdout.split(maxsplit=2)
        assert switched_on == "False" and text.strip() == "from the second consumer"
        assert 0 <= int(time_ms) < 60000, "times must count from the capture's start, not from boot"
        assert tamsel.comment("still on for the first")
        assert [r.text for r in take_all(cap, 1)] == ["still on for the first"]


def test_records_taken_are_the_frozen_dataclass_they_claim_to_be() -> None:
    with tamsel.Capture() as cap:
        assert tamsel.log(tamsel.TrafficType.XcpFromSlave, b"\xfe\x25")
        assert tamsel.log(tamsel.TrafficType.XcpFromSlave, b"\x07\x01")
        taken = take_all(cap, 2)
    for record in taken:
        fields = dataclasses.asdict(record)
        made = tamsel.Record(**fields)
        assert record == made and hash(record) == hash(made) and repr(record) == repr(made)
        with pytest.raises(dataclasses.FrozenInstanceError):
            record.kind = "CMD"  # type: ignore[misc]
    assert dataclasses.asdict(taken[0])["code"] == 0x25
