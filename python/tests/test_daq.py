"""The package decodes DAQ and STIM as tamsel-monitor does: each session made
by hand (every identification field, timestamps, losses, notes, CCP) is
logged by a Python producer and taken by a Capture, and read back from the
pcapng the monitor writes of it; both give the rows, notes included, and the
text lines of the monitor's reading of the same records, field for field."""

from __future__ import annotations

import json
import re
import subprocess
import time
import tracemalloc
from pathlib import Path
from typing import Any, Dict, List, Sequence, Tuple

import pytest

import tamsel
from daq_sessions import (
    ODT0,
    ODT1,
    Ccp,
    Order,
    Step,
    Steps,
    accepted,
    alloc_daq,
    alloc_odt,
    alloc_odt_entry,
    command,
    configured,
    connect,
    daq,
    dto,
    err,
    join,
    processor_info,
    res,
    resolution_info,
    set_daq_list_mode,
    set_daq_ptr,
    start_stop_daq_list,
    stim,
    two_lists,
    write_daq,
)
from support import TOOL_TIMEOUT, tool
from tamsel._daq import DaqTracker

Options = Dict[str, Any]


def one_list(*entries: Tuple[int, int], mode: int = 0x10, granularity: int = 0, ts: Tuple[int, int, int] = (2, 4, 1),
             id_field: int = 0) -> Steps:
    """CONNECT, the DAQ information, and list 0 with one ODT of these
    (address, size) entries, in `mode` (timestamped unless told)."""
    return join(
        connect(granularity=granularity), processor_info(0, 0, id_field), resolution_info(*ts),
        accepted(alloc_daq(1)), accepted(alloc_odt(0, 1)), accepted(alloc_odt_entry(0, 0, len(entries))),
        accepted(set_daq_ptr(0, 0, 0)), *[accepted(write_daq(a, s)) for a, s in entries],
        accepted(set_daq_list_mode(0, mode)),
    )


def relative_header(id_field: int, odt: int, daq_list: int) -> bytes:
    """The identification field of a relative ODT number: byte, word, aligned."""
    return {1: bytes([odt, daq_list]), 2: bytes([odt]) + daq_list.to_bytes(2, "little"),
            3: bytes([odt, 0xAA]) + daq_list.to_bytes(2, "little")}[id_field]


def relative(id_field: int) -> Steps:
    header = lambda odt, daq_list: relative_header(id_field, odt, daq_list)  # noqa: E731
    return join(configured(id_field=id_field), [
        daq(header(0, 0) + b"\x34\x12\x78\x56\x34\x12\x02\x01"), daq(header(1, 0) + b"\x08"),
        stim(header(0, 1) + b"\x22\x11"), daq(header(0, 7) + b"\x00"), stim(header(1, 1) + b"\x00"),
    ])


def timestamps(size: int, unit: int, ticks: int, values: Sequence[int]) -> Steps:
    return join(one_list((0x1000, 1), ts=(size, unit, ticks)),
                [daq(b"\x00" + value.to_bytes(size, "little") + b"\x07") for value in values])


def timestamp_reached_later() -> Steps:
    # No CONNECT: the byte order given is looked for once a packet reaches
    # the timestamp, not before.
    o = Order(True)
    return join(
        processor_info(0, 0, 0, True), resolution_info(2, 3, 1, motorola=True), accepted(alloc_daq(1, o)),
        accepted(alloc_odt(0, 1, o)), accepted(alloc_odt_entry(0, 0, 1, o)), accepted(set_daq_ptr(0, 0, 0, o)),
        accepted(write_daq(0x1000, 1, o=o)), accepted(set_daq_list_mode(0, 0x10, o)),
        accepted(start_stop_daq_list(1, 0, o), b"\x00"), [daq(b"\x00\x12"), daq(b"\x00\x12\x34\x07")],
    )


def uninformed() -> Steps:
    """Two lists set up with nothing said of the slave: no CONNECT, no DAQ information."""
    return join(two_lists(), [ODT0, ODT1, ODT0, stim(b"\x02\x34\x12")])


def pid_off(lists_without_pid: int) -> Steps:
    steps = join(connect(), processor_info(0, 0, 0), resolution_info(0, 4, 1), accepted(alloc_daq(2)),
                 accepted(alloc_odt(0, 2)), accepted(alloc_odt(1, 1)), accepted(alloc_odt_entry(0, 0, 2)),
                 accepted(alloc_odt_entry(0, 1, 1)), accepted(alloc_odt_entry(1, 0, 1)), accepted(set_daq_ptr(0, 0, 0)),
                 accepted(write_daq(0xA0, 1)), accepted(write_daq(0xA1, 1)), accepted(set_daq_ptr(0, 1, 0)),
                 accepted(write_daq(0xB0, 1)), accepted(set_daq_ptr(1, 0, 0)), accepted(write_daq(0xC0, 1)),
                 accepted(set_daq_list_mode(0, 0x20)), accepted(start_stop_daq_list(1, 0), b"\x00"))
    if lists_without_pid == 2:
        steps += join(accepted(set_daq_list_mode(1, 0x20)), accepted(start_stop_daq_list(1, 1), b"\x00"))
    return steps + [daq(b"\x05\x06"), daq(b"\x07"), daq(b"\x08\x09")]


def ccp_session() -> Steps:
    s = Ccp()
    return join(s.get_daq_size(0, 4, 0x10), s.set_daq_ptr(0, 0, 0), s.write_daq(4, 0x20001100),
                s.set_daq_ptr(0, 0, 1), s.write_daq(2, 0x20001104), s.set_daq_ptr(0, 1, 0),
                s.write_daq(1, 0x20001106, 1), s.start_stop(1, 0, 1),
                [dto(b"\x10\x78\x56\x34\x12\x02\x01"), dto(b"\x11\x05"), (4, b"\x10\x78\x56"), dto(b"\x12"),
                 dto(b"\x10\x78\x56\x34\x12\x02\x01")])


def ccp_refused() -> Steps:
    s = Ccp()
    steps = join(s.get_daq_size(0, 1, 0x00), s.set_daq_ptr(0, 0, 0), s.write_daq(2, 0xA0),
                 s.write_daq(4, 0xB0, return_code=0x33))  # refused: the element stays the WORD
    other = s.write_daq(4, 0xC0)
    kind, answer = other[1]
    other[1] = (kind, answer[:2] + b"\x01" + answer[3:])  # acknowledges another counter
    # A command that is not followed, under the counter of one that waits,
    # takes its acknowledge: the SET_DAQ_PTR waits no more.
    pointer = s.set_daq_ptr(0, 0, 1)
    version = s.command(0x1B, b"\x02\x01", counter=pointer[0][1][1])  # GET_CCP_VERSION
    unfollowed = [pointer[0], *version, *s.write_daq(1, 0xE0)]
    return steps + other + unfollowed + join(s.set_daq_ptr(0, 0, 7), s.write_daq(3, 0xD0), s.start_stop(1, 5, 0),
                                             [dto(b"\x00\x01\x02"), dto(b"\x05")])


def bad_configuration() -> Steps:
    return join(
        connect(max_dto=8), processor_info(0, 2, 0), accepted(alloc_odt(7, 2)), accepted(alloc_daq(1)),
        accepted(alloc_odt(2, 1)), accepted(alloc_odt_entry(2, 3, 1)), accepted(alloc_odt_entry(2, 0, 2)),
        accepted(set_daq_ptr(2, 0, 2)), accepted(write_daq(0x10, 1)), accepted(set_daq_ptr(2, 0, 0)),
        accepted(write_daq(0x10, 4)), accepted(write_daq(0x14, 4)), accepted(write_daq(0x18, 1)),
        accepted(command(b"\xd5\x00")), [command(b"\xda"), res(b"\x00")], resolution_info(3, 4, 1),
        resolution_info(2, 14, 1), accepted(start_stop_daq_list(7, 2)), accepted(command(b"\xc7\x02\xff\x01")),
        accepted(alloc_daq(65535)), [daq(b"\x00\x01")],
    )


def with_many_entries() -> Steps:
    # More entries than a line shows, one longer than 8 bytes, one not reached.
    entries = [(0x20002000 + i, 1) for i in range(24)] + [(0x20003000, 12), (0x20004000, 4)]
    return join(one_list(*entries, mode=0), [daq(bytes(range(1 + 24 + 12 + 2)))])


def at_the_line_width() -> Steps:
    # Six signals that end the line at its last column, then five that pass it by one.
    entries = [(0x20002000, 1)] * 3 + [(0x20002004, 2)] * 3 + [(0x20002008, 1)]
    fits = b"\x00\x01\x02\x03" + (1000).to_bytes(2, "little") * 3 + b"\x04"
    passes = b"\x00\x01\x02\x03" + (1000).to_bytes(2, "little") * 2 + (10000).to_bytes(2, "little") + b"\x04"
    return join(one_list(*entries, mode=0), [daq(fits), daq(passes)])


def bits_and_shared_pids() -> Steps:
    # Bits 0, 7 and 65 (of the value's 64, as bit 1) of one byte; two lists
    # whose first PIDs overlap: the lower list keeps the PIDs they share.
    return join(
        connect(), processor_info(0, 0, 0), resolution_info(0, 4, 1), accepted(alloc_daq(2)),
        accepted(alloc_odt(0, 2)), accepted(alloc_odt(1, 2)), accepted(alloc_odt_entry(0, 0, 3)),
        accepted(alloc_odt_entry(0, 1, 1)), accepted(alloc_odt_entry(1, 0, 1)), accepted(alloc_odt_entry(1, 1, 1)),
        accepted(set_daq_ptr(0, 0, 0)), accepted(write_daq(0x30, 1, bit=0)), accepted(write_daq(0x30, 1, bit=7)),
        accepted(write_daq(0x30, 1, bit=65)), accepted(set_daq_ptr(0, 1, 0)), accepted(write_daq(0x31, 1)),
        accepted(set_daq_ptr(1, 0, 0)), accepted(write_daq(0x40, 2)), accepted(set_daq_ptr(1, 1, 0)),
        accepted(write_daq(0x42, 2)), accepted(start_stop_daq_list(1, 0), b"\x00"),
        accepted(start_stop_daq_list(1, 1), b"\x01"),
        [daq(b"\x00\x83\x80\x02"), daq(b"\x01\x05\x00\x00"), daq(b"\x02\x01\x01"), daq(b"\x00\x7e")],
    )


CASES: Dict[str, Tuple[Steps, Options]] = {
    "two lists, DAQ and STIM": (join(configured(), [ODT0, ODT1, stim(b"\x02\x34\x12")]), {}),
    "a Motorola slave": (join(connect(True), processor_info(0, 0, 0, True), resolution_info(2, 4, 1, False, True),
                              two_lists(Order(True)), [daq(b"\x00\x12\x34\x12\x34\x56\x78\x01\x02")]), {}),
    "relative ODT numbers, list as a byte": (relative(1), {}),
    "relative ODT numbers, list as a word": (relative(2), {}),
    "relative ODT numbers, list as an aligned word": (relative(3), {}),
    "refused, unanswered and twice answered commands": (join(
        connect(), processor_info(0, 0, 0), resolution_info(2, 4, 1), accepted(alloc_daq(1)), accepted(alloc_odt(0, 1)),
        accepted(alloc_odt_entry(0, 0, 3)), accepted(set_daq_ptr(0, 0, 0)), accepted(write_daq(0x20001100, 4)),
        [write_daq(0x20001104, 2), err(0x22)], [write_daq(0x20001106, 2), command(b"\xfd"), res()],
        [write_daq(0x20001108, 1), res(), res()], accepted(set_daq_list_mode(0, 0x10)),
        [daq(b"\x00\x34\x12\x78\x56\x34\x12\x09")]), {}),
    "losses, overload in the PID": (join(configured(overload=1), [
        ODT0, ODT0, ODT1, ODT1, daq(b"\x00\x34\x12\x78\x56"), daq(bytes([1] * 13)), daq(b"\x01\x08" + bytes(6)),
        daq(b"\x00\x34\x12\x01\x02\x03\x04\x05\x06\x00\x00\x00"), daq(b"\x05\x00"), daq(b"\x02\x34\x12"),
        daq(b"\x81\x08"), daq(b"\x85\x08"), daq(b"\x00\xe8\x03\x01\x02\x03\x04\x05\x06"), ODT1,
        daq(b"\x00\x70\x03\x01\x02\x03\x04\x05\x06"), ODT1, daq(b"\x00\x00\x00\x01")]), {}),
    "without overload in the PID, bit 7 is the PID's": (join(configured(), [daq(b"\x81\x08")]), {}),
    "EV_DAQ_OVERLOAD": (join(configured(overload=2), [ODT0, daq(b"\xfd\x06"), ODT1, daq(b"\xfd\x06\x00\x00")]), {}),
    "1-byte timestamps of 1 ms, a wrap and a step back": (timestamps(1, 6, 1, [250, 4, 3, 200]), {}),
    "2-byte timestamps of 1 ns, 1000 ticks a step": (timestamps(2, 0, 1000, [0xFFF0, 0x0010, 0x8100]), {}),
    "4-byte timestamps of 1 us": (timestamps(4, 3, 1, [123456, 1000000, 0xFFFFFFFF, 5, 0x90000000]), {}),
    "a timestamp reached by a later packet": (timestamp_reached_later(), {"byte_order": "motorola"}),
    "timestamps of 100 ps, and an unknown unit": (join(timestamps(4, 12, 1, [12345]), resolution_info(4, 13, 1),
                                                       [daq(b"\x00\x01\x00\x00\x00\x07")]), {}),
    "no timestamp in the DAQ information, a fixed one": (join(
        timestamps(0, 3, 1, [0]), resolution_info(2, 3, 1, fixed=True), accepted(set_daq_list_mode(0, 0)),
        [daq(b"\x00\x10\x00\x07"), daq(b"\x00\x10\x00")]), {}),
    "word granularity and a DTO counter": (join(
        connect(granularity=1), processor_info(0, 0, 0), resolution_info(2, 4, 1), accepted(alloc_daq(1)),
        accepted(alloc_odt(0, 1)), accepted(alloc_odt_entry(0, 0, 1)), accepted(set_daq_ptr(0, 0, 0)),
        accepted(write_daq(0x1000, 2)), accepted(set_daq_list_mode(0, 0x18)),
        [daq(b"\x00\x07\x10\x00\x04\x03\x02\x01")]), {}),
    "one running list without a PID": (pid_off(1), {}),
    "two running lists without a PID": (pid_off(2), {}),
    "WRITE_DAQ_MULTIPLE": (join(
        connect(), processor_info(0, 0, 0), resolution_info(0, 4, 1), accepted(alloc_daq(1)), accepted(alloc_odt(0, 1)),
        accepted(alloc_odt_entry(0, 0, 2)), accepted(set_daq_ptr(0, 0, 0)),
        accepted(command(bytes([0xC7, 2, 0xFF, 2, 0x00, 0x10, 0, 0, 0, 0, 0xFF, 1, 0x02, 0x10, 0, 0, 3, 0]))),
        [daq(b"\x00\x01\x02\x03")]), {}),
    "more entries than a line shows, one of 12 bytes, one not reached": (with_many_entries(), {}),
    "signals up to the line's width": (at_the_line_width(), {}),
    "bits, and PIDs two lists claim": (bits_and_shared_pids(), {}),
    "settings assumed": (uninformed(), {}),
    "settings given": (uninformed(), {"daq_id": "absolute", "daq_timestamp": "2,10us", "byte_order": "intel"}),
    "settings given, the capture's win": (join(connect(), processor_info(0, 0, 0), resolution_info(2, 4, 1),
                                               uninformed()), {"daq_id": "word", "byte_order": "motorola"}),
    "a size alone given": (uninformed(), {"daq_timestamp": 2}),
    "a first PID assumed": (join(connect(), processor_info(0, 0, 0), resolution_info(2, 4, 1),
                                 [step for step in two_lists() if not (step[0] == 1 and step[1][0] == 0xDE)],
                                 [stim(b"\x02\x34\x12"), stim(b"\x02\x34\x12")]), {}),
    "configuration that cannot be followed": (bad_configuration(), {}),
    "nothing configured": ([daq(b"\x00\x01\x02"), stim(b"\x00\x01"), dto(b"\x00\x01\x02\x03"), res()], {}),
    "CCP lists from GET_DAQ_SIZE to START_STOP": (ccp_session(), {}),
    "CCP in Motorola order": (ccp_session(), {"byte_order": "motorola"}),
    "CCP commands refused, or acknowledged under another counter": (ccp_refused(), {}),
}


def monitor_options(options: Options) -> List[str]:
    names = {"daq_id": "--daq-id", "daq_timestamp": "--daq-timestamp", "byte_order": "--byte-order"}
    return [word for name, value in options.items() for word in (names[name], str(value))]


FORMATS = {".jsonl": "jsonl", ".txt": "text", ".pcapng": "pcapng"}


def monitor_read(source: Path, output: Path, *arguments: str) -> str:
    """tamsel-monitor's reading of a capture file, into `output` (of the format its name says)."""
    run = subprocess.run([tool("tamsel-monitor"), "--read", str(source), "-q", "-o", str(output), "--format",
                          FORMATS[output.suffix], *arguments], capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    assert run.returncode == 0, run.stderr
    return output.read_text(encoding="utf-8") if output.suffix != ".pcapng" else ""


def logged_file(path: Path, steps: Sequence[Step]) -> None:
    """The steps as rows of the monitor's jsonl, which --read takes as entries."""
    rows = [{"seq": i, "time_ms": i, "clock": "switch_on", "kind": "-", "type": kind, "length": len(data),
             "stored": len(data), "hex": data.hex()} for i, (kind, data) in enumerate(steps, 1)]
    path.write_text("".join(json.dumps(row) + "\n" for row in rows), encoding="utf-8")


def captured(steps: Sequence[Step], options: Options) -> List[tamsel.Record]:
    """What a Capture takes when a producer logs the steps: their records and the notes before them."""
    taken: List[tamsel.Record] = []
    with tamsel.Capture(**options) as cap:
        for kind, data in steps:
            assert tamsel.log(kind, data)
        deadline = time.monotonic() + TOOL_TIMEOUT
        while sum(1 for r in taken if r.kind != "NOTE") < len(steps):
            record = cap.take()
            if record is not None:
                taken.append(record)
            else:
                assert time.monotonic() < deadline, f"{len(taken)} records came"
                time.sleep(0.0005)
    return taken


# What another run or another file gives otherwise: the times, and with
# them the latencies and the clock.
TIMES = re.compile(r'"(time_ms|latency_ms)":-?\d+|"clock":"[a-z_]+"')
LATENCY = re.compile(r" \+\d+ ms")


def untimed(row: str) -> str:
    return TIMES.sub(lambda found: f'"{found.group(1) or "clock"}":_', row)


def rows_of(jsonl: str) -> List[str]:
    """The monitor's rows, as it writes them, without the pairing's TIMEOUT rows."""
    return [untimed(line) for line in jsonl.split("\n")[:-1] if '"kind":"TIMEOUT"' not in line]


def decoded_as_the_monitor(tmp_path: Path, steps: Sequence[Step], options: Options, arguments: Sequence[str],
                           read_options: Options) -> List[tamsel.Record]:
    """The session logged, taken by a Capture with `options` and read back
    from the monitor's pcapng with `read_options`: the rows and the text lines
    of the monitor's --read of it with `arguments`, both ways."""
    source = tmp_path / "logged.jsonl"
    logged_file(source, steps)
    rows = rows_of(monitor_read(source, tmp_path / "out.jsonl", *arguments))
    assert len(rows) >= len(steps)

    records = captured(steps, options)
    assert [untimed(r.to_json()) for r in records] == rows

    for full in ([], ["--full"]):
        text = monitor_read(source, tmp_path / "out.txt", *arguments, *full)
        lines = [line for line in text.split("\n")[:-1] if line[22:30] != "TIMEOUT "]
        assert [LATENCY.sub("", r.line(bool(full))[10:]) for r in records] == [LATENCY.sub("", line[10:])
                                                                                for line in lines]

    pcapng = tmp_path / "out.pcapng"
    monitor_read(source, pcapng, *arguments)
    assert [untimed(r.to_json()) for r in tamsel.read(pcapng, **read_options)] == rows
    if options:
        # A jsonl decoded again from its rows' bytes, as --read decodes it.
        assert [untimed(r.to_json()) for r in tamsel.read(source, **options)] == rows
    return records


@pytest.mark.parametrize("case", CASES)
def test_the_package_decodes_as_the_monitor(tmp_path: Path, case: str) -> None:
    steps, options = CASES[case]
    # The monitor's pcapng names the settings it was given: read back without
    # them, it decodes by them all the same.
    decoded_as_the_monitor(tmp_path, steps, options, monitor_options(options), {})


def test_what_the_package_shows_of_a_decoded_session() -> None:
    # The fields in Python's terms, for the two-list session above.
    records = [r for r in captured(*CASES["two lists, DAQ and STIM"]) if r.kind in ("DAQ", "STIM")]
    odt0, odt1, stim_packet = records
    assert (odt0.daq_list, odt0.odt, odt0.daq_timestamp, odt0.daq_time_s, odt0.daq_fault) == (
        0, 0, 0x1234, 0.0466, None
    )
    assert odt0.signals == (tamsel.Signal(None, 0x20001100, 0, 4, None, b"\x78\x56\x34\x12", 0x12345678),
                            tamsel.Signal(None, 0x20001104, 0, 2, None, b"\x02\x01", 0x0102))
    assert odt1.signals is not None and (odt1.signals[0].bit, odt1.signals[0].value) == (3, 1)
    assert stim_packet.signals is not None and stim_packet.signals[0].key() == "1:0x20001200"
    assert odt0.line().endswith("DAQ list 0 odt 0 t=4660 0x20001100=305419896 0x20001104=258")


def test_a_pcapng_read_back_takes_the_settings_asked_over_its_own(tmp_path: Path) -> None:
    steps, given = CASES["settings given"]
    source = tmp_path / "logged.jsonl"
    logged_file(source, steps)
    pcapng = tmp_path / "given.pcapng"
    monitor_read(source, pcapng, *monitor_options(given))
    asked = {"daq_id": "byte", "daq_timestamp": 4}
    rows = rows_of(monitor_read(pcapng, tmp_path / "again.jsonl", *monitor_options(asked)))
    records = list(tamsel.read(pcapng, **asked))
    assert [untimed(r.to_json()) for r in records] == rows
    assert records[0].text == (
        "DAQ: given --daq-id byte --daq-timestamp 4 --byte-order intel; what the capture says wins"
    )


@pytest.mark.parametrize(
    "options, why",
    [
        ({"daq_id": "relative"}, "daq_id must be one of absolute, byte, word, aligned"),
        ({"daq_timestamp": 3}, "daq_timestamp must be a size"),
        ({"daq_timestamp": "2,2us"}, "daq_timestamp must be a size"),
        ({"daq_timestamp": True}, "daq_timestamp must be a size"),
        ({"byte_order": "big"}, "byte_order must be 'intel' or 'motorola'"),
    ],
)
def test_settings_that_are_none_are_refused(tmp_path: Path, options: Options, why: str) -> None:
    with pytest.raises(ValueError, match=why):
        tamsel.Capture(**options)
    path = tmp_path / "empty.jsonl"
    path.write_bytes(b"")
    with pytest.raises(ValueError, match=why):
        tamsel.read(path, **options)


def test_memory_stays_bounded_whatever_the_configuration() -> None:
    # 65535 lists of 255 ODTs each, and then 255 entries for every ODT: the
    # decoder follows 1048576 of each, says where it stopped, and keeps
    # nothing for the rest.
    tracker = DaqTracker()
    notes: List[str] = []

    def feed(steps: Steps) -> None:
        for kind, data in steps:
            tracker.observe(kind, data)
            notes.extend(tracker.notes)

    tracemalloc.start()
    try:
        feed(join(connect(), processor_info(0, 0, 0), accepted(alloc_daq(65535))))
        for daq_list in range(4200):
            feed(accepted(alloc_odt(daq_list, 255)))
        assert notes == ["DAQ: more than 1048576 ODTs configured: the rest are not followed"]
        notes.clear()
        entry_commands = [accepted(alloc_odt_entry(daq_list, odt, 255))
                          for daq_list in range(100) for odt in range(255)]
        bound = 1048576 // 255 + 1
        for steps in entry_commands[:bound]:
            feed(steps)
        assert notes == ["DAQ: more than 1048576 ODT entries configured: the rest are not followed"]
        held, _ = tracemalloc.get_traced_memory()
        for steps in entry_commands[bound:]:
            feed(steps)
        grown, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert grown - held < 256 << 10, f"{(grown - held) >> 10} KiB more for {len(entry_commands) - bound} commands"
    assert peak < 64 << 20, f"{peak >> 20} MiB"
