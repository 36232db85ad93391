"""Sessions made by hand for the A2L's tests: DAQ lists over the symbols of
tests/a2l/ecu.a2l, the commands that read and write memory, and a slave that
uploads its A2L (GET_ID type 4, then UPLOADs)."""

from __future__ import annotations

from pathlib import Path
from typing import List, Sequence, Tuple

from daq_sessions import (
    Order,
    Steps,
    accepted,
    alloc_daq,
    alloc_odt,
    alloc_odt_entry,
    command,
    connect,
    daq,
    err,
    join,
    processor_info,
    resolution_info,
    set_daq_list_mode,
    set_daq_ptr,
    start_stop_daq_list,
    write_daq,
)

FIXTURES = Path(__file__).parent / "a2l"
ECU = FIXTURES / "ecu.a2l"
# (address, size, extension, bit offset or 0xFF)
Entry = Tuple[int, int, int, int]


def entry(address: int, size: int, extension: int = 0, bit: int = 0xFF) -> Entry:
    return (address, size, extension, bit)


def measured(entries: Sequence[Entry], packets: Sequence[bytes], motorola: bool = False) -> Steps:
    """CONNECT, the DAQ information (absolute ODT numbers, no timestamps), and
    DAQ list 0 with one ODT of the entries, started with PID 0; then its
    packets, each the PID and the data."""
    o = Order(motorola)
    return join(
        connect(motorola), processor_info(0, 0, 0, motorola), resolution_info(0, 4, 1, motorola=motorola),
        accepted(alloc_daq(1, o)), accepted(alloc_odt(0, 1, o)), accepted(alloc_odt_entry(0, 0, len(entries), o)),
        accepted(set_daq_ptr(0, 0, 0, o)),
        *[accepted(write_daq(address, size, extension, bit, o)) for address, size, extension, bit in entries],
        accepted(start_stop_daq_list(1, 0, o), b"\x00"),
        [daq(b"\x00" + data) for data in packets],
    )


def little(value: int, size: int) -> bytes:
    return value.to_bytes(size, "little", signed=value < 0)


def set_mta(address: int, extension: int = 0, o: Order = Order()) -> Steps:
    return accepted(command(bytes([0xF6, 0, 0, extension]), o.dword(address)))


def upload(data: bytes) -> Steps:
    return accepted(command(bytes([0xF5, len(data)])), data)


def short_upload(address: int, data: bytes, extension: int = 0, o: Order = Order()) -> Steps:
    return accepted(command(bytes([0xF4, len(data), 0, extension]), o.dword(address)), data)


def short_download(address: int, data: bytes, extension: int = 0, o: Order = Order()) -> Steps:
    return accepted(command(bytes([0xED, len(data), 0, extension]), o.dword(address), data))


def download(data: bytes) -> Steps:
    return accepted(command(bytes([0xF0, len(data)]), data))


def memory_commands(motorola: bool = False) -> Steps:
    """SET_MTA inside a measurement and the UPLOADs from there on, across a
    gap and a measurement the end cuts; SHORT_UPLOADs of a measurement, of a
    block of characteristics and in extension 1; SHORT_DOWNLOAD and DOWNLOAD
    at the MTA it leaves; a WRITE_DAQ refused, named all the same; GET_ID,
    after which the MTA is unknown."""
    o = Order(motorola)
    return join(
        connect(motorola),
        set_mta(0x1301, o=o), upload(b"\x12\x00\x7f\x01"), upload(b"\x02\x03"),
        short_upload(0x1200, little(4840, 2)[::-1] if motorola else little(4840, 2), o=o),
        short_upload(0x1500, b"ECU-7\x00zz" + b"\x10\x00\x20\x00\x30\x00" + b"\x40\x01", o=o),
        short_upload(0x1000, b"\x00\x10", extension=1, o=o),
        short_download(0x150E, b"\x90\x01", o=o), download(b"\x03\x01\x02"), download(b"\x05\x06\x07\x08"),
        [write_daq(0x1202, 1, o=o), err(0x22)],
        accepted(command(b"\xfa\x00"), b"\x00\x00\x00" + o.dword(0)), upload(b"\x01\x02"),
    )


def uploaded(text: bytes, chunk: int = 200, announced: int = -1, in_answer: bool = False) -> Steps:
    """GET_ID type 4, whose answer gives the A2L's length (`announced` where
    given), then the UPLOADs that read it; or the A2L in the answer itself."""
    length = len(text) if announced < 0 else announced
    if in_answer:
        return accepted(command(b"\xfa\x04"), b"\x01\x00\x00" + Order().dword(length) + text)
    steps = accepted(command(b"\xfa\x04"), b"\x00\x00\x00" + Order().dword(length))
    for start in range(0, len(text), chunk):
        steps += upload(text[start : start + chunk])
    return steps


def small_a2l(body: str) -> bytes:
    return ("ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + body +
            "\n/end MODULE\n/end PROJECT\n").encode()


def ecu_text() -> bytes:
    return ECU.read_bytes()


def uninformed_lists(packets: List[bytes], o: Order) -> Steps:
    """Two lists set up with nothing said of the slave (no CONNECT, no DAQ
    information), in its byte order `o`, the first timestamped; then the
    packets."""
    return join(
        accepted(alloc_daq(2, o)), accepted(alloc_odt(0, 1, o)), accepted(alloc_odt(1, 1, o)),
        accepted(alloc_odt_entry(0, 0, 1, o)), accepted(alloc_odt_entry(1, 0, 1, o)),
        accepted(set_daq_ptr(0, 0, 0, o)), accepted(write_daq(0x1200, 2, o=o)), accepted(set_daq_ptr(1, 0, 0, o)),
        accepted(write_daq(0x1004, 2, o=o)), accepted(set_daq_list_mode(0, 0x10, o)),
        [daq(packet) for packet in packets],
    )
