"""tamsel-monitor's pcapng read back into records: one frame per entry in the
order taken, on three interfaces (docs/monitor.md, "pcapng"):

- Ethernet: an XCP packet in an IPv4/UDP datagram behind the XCP-on-Ethernet
  header (LEN, CTR); to the slave's port 5555 from the master, from it to the
  master;
- SocketCAN (link type 227): a CCP message in a CAN frame, the master's and
  the slave's by their identifiers (the monitor's --ccp-ids);
- user link type 147: the traffic type byte, then the record's bytes (comments
  and other traffic types); an overflow marker has no bytes; a byte 0, then
  the text, is a note of the DAQ decoder, no record.

The section's comment says when the times count from (the switch-on of
capture, or the start of a capture that found it on, in ms since 1970; or
that they are raw ticks), each frame's epb_flags its direction (inbound or
outbound, as a trace taken at the master shows it), and the interface
statistics blocks at the end when capture stopped.

The records come undecoded: the reader decodes and pairs them, and the DAQ
decoder makes its notes again. The note that names the DAQ settings the
capture was decoded by is kept, so that it decodes by them again.
"""

from __future__ import annotations

import re
import struct
from typing import Any, Iterator, List, Optional, Tuple

from ._daq import DaqSettings, settings_of_given_note
from ._errors import CaptureFileError

SECTION_HEADER = 0x0A0D0D0A
_INTERFACE_DESCRIPTION = 1
_INTERFACE_STATISTICS = 5
_ENHANCED_PACKET = 6
_BYTE_ORDER_MAGIC = 0x1A2B3C4D
_OPT_END, _OPT_COMMENT = 0, 1
_IF_TSRESOL = 9
_EPB_FLAGS = 2
_ISB_END_TIME = 3
_INBOUND, _OUTBOUND = 1, 2

LINK_ETHERNET, LINK_SOCKETCAN, LINK_TAMSEL = 1, 227, 147
_LINK_NAMES = {LINK_ETHERNET: "Ethernet", LINK_SOCKETCAN: "SocketCAN", LINK_TAMSEL: "user 147"}
_SLAVE_PORT = 5555
_XCP_CUT = re.compile(r"^XCP packet of (\d+) bytes cut to \d+")
_CCP_CUT = re.compile(r"^CCP message of (\d+) bytes cut to \d+")
_CAN_ID_MASK = 0x1FFFFFFF
RAW_TICK_COMMENT = "timestamps are raw ticks"
# Each followed by the wall-clock time in words, then "(N ms since 1970)".
_CLOCK_COMMENTS = (
    ("times count from the switch-on of capture at ", "switch_on"),
    ("times count from the start of this capture (capture was on already) at ", "monitor_start"),
)
_MS_SINCE_1970 = " ms since 1970)"
_WHOLE_NUMBER = re.compile(r"\s*[-+]?[0-9]+\Z")

# (seq, unix ms, traffic type or None for a marker, stored payload, length)
RawRecord = Tuple[int, int, Optional[int], bytes, int]


class _Interface:
    __slots__ = ("link", "units_per_second")

    def __init__(self, link: int, units_per_second: int) -> None:
        self.link = link
        self.units_per_second = units_per_second


def _resolution(value: int) -> int:
    # if_tsresol: a power of ten, or of two with the top bit set.
    return 1 << (value & 0x7F) if value & 0x80 else int(10**value)


def _ms_since_1970(comment: str) -> Optional[int]:
    """"... (N ms since 1970)" -> N."""
    end = comment.rfind(_MS_SINCE_1970)
    if end < 0:
        return None
    start = comment.rfind("(", 0, end + 1)
    if start < 0 or not _WHOLE_NUMBER.match(comment[start + 1 : end]):
        return None
    return int(comment[start + 1 : end])


def clock_of_comment(comment: str) -> Optional[Tuple[str, int]]:
    """The clock a section's comment names, and the wall-clock time of its 0
    in ms since 1970 (0 for raw ticks); None for another comment."""
    if comment == RAW_TICK_COMMENT or comment.startswith(RAW_TICK_COMMENT + " "):
        return ("raw_tick", 0)
    for phrase, clock in _CLOCK_COMMENTS:
        ms = _ms_since_1970(comment)
        if comment.startswith(phrase) and ms is not None:
            return (clock, ms)
    return None


def _options(data: Any, start: int, end: int, order: str) -> Iterator[Tuple[int, bytes]]:
    while start + 4 <= end:
        code, length = struct.unpack_from(order + "HH", data, start)
        if code == _OPT_END:
            return
        yield code, bytes(data[start + 4 : start + 4 + length])
        start += 4 + ((length + 3) & ~3)


class PcapngFile:
    """The blocks of one pcapng file in memory (or mapped), read as Tamsel's."""

    def __init__(self, data: Any, name: str, ccp_ids: Tuple[int, int]) -> None:
        self.data = data
        self.name = name
        self.ccp_master, self.ccp_slave = ccp_ids
        self.clock: Optional[str] = None
        """What the section's comment says the times count from: switch_on,
        monitor_start or raw_tick; None when it does not say."""
        self.origin_ms: Optional[int] = None
        """The wall-clock time (ms since 1970) at which the records' clock
        reads 0: the section's comment's, else the first frame's; 0 for raw
        ticks; None for a file that says nothing and holds no frame."""
        self.stop_ms: Optional[int] = None
        """When capture stopped, as the interface statistics at the end say
        (ms since 1970, or the raw tick); None where the file does not say."""
        self.cut_short: Optional[str] = None
        self.daq_settings_given = DaqSettings()
        """The DAQ settings the capture was decoded by, as its note names
        them (seen so far: the note comes before the first record)."""
        self._check_header()
        for record in self.raw_records():
            if self.origin_ms is None:
                self.origin_ms = record[1]
            break
        self.cut_short = None
        self.stop_ms = None
        self.daq_settings_given = DaqSettings()

    def _fail(self, offset: int, what: str) -> CaptureFileError:
        return CaptureFileError(f"{self.name}: {what} (at byte {offset})")

    def _check_header(self) -> None:
        data = self.data
        if len(data) < 28 or struct.unpack_from("<I", data, 0)[0] != SECTION_HEADER:
            raise CaptureFileError(f"{self.name}: not a pcapng file")
        magic = struct.unpack_from("<I", data, 8)[0]
        if magic not in (_BYTE_ORDER_MAGIC, 0x4D3C2B1A):
            raise CaptureFileError(f"{self.name}: not a pcapng file (no byte-order magic)")

    def raw_records(self, origin_ms: int = 0) -> Iterator[RawRecord]:
        """Every entry, in the file's order, its time less `origin_ms`. Stops
        at a block cut short (and says so in `cut_short`); raises
        CaptureFileError for a frame the monitor does not write."""
        data = self.data
        size = len(data)
        offset = 0
        order = "<"
        interfaces: List[_Interface] = []
        seq = 0
        unpack_from = struct.unpack_from
        packet_header = struct.Struct(order + "IIIII")
        while offset + 12 <= size:
            block_type, total = unpack_from(order + "II", data, offset)
            if block_type == SECTION_HEADER:
                magic = unpack_from("<I", data, offset + 8)[0]
                order = "<" if magic == _BYTE_ORDER_MAGIC else ">"
                packet_header = struct.Struct(order + "IIIII")
                block_type, total = unpack_from(order + "II", data, offset)
                interfaces = []
            if total < 12 or total % 4 != 0:
                raise self._fail(offset, f"a block with a length of {total} bytes: the file is damaged")
            if offset + total > size:
                break
            if block_type == _ENHANCED_PACKET:
                interface, high, low, captured, original = packet_header.unpack_from(data, offset + 8)
                if interface >= len(interfaces):
                    raise self._fail(
                        offset, f"frame {seq + 1} names interface {interface}, which the file does not describe"
                    )
                frame_start = offset + 28
                frame = bytes(data[frame_start : frame_start + captured])
                described = interfaces[interface]
                if described.link == LINK_TAMSEL and frame[:1] == b"\x00":
                    # A note of the DAQ decoder, which decoding makes again.
                    self._noted(frame[1:])
                    offset += total
                    continue
                seq += 1
                stamp = (high << 32) | low
                ms = (stamp if described.units_per_second == 1000 else stamp * 1000 // described.units_per_second
                      ) - origin_ms
                options = (frame_start + ((captured + 3) & ~3), offset + total - 4, order)
                yield self._record(seq, ms, described.link, frame, original, options, offset)
            elif block_type == _INTERFACE_DESCRIPTION:
                interfaces.append(self._interface(offset, total, order))
            elif block_type == _INTERFACE_STATISTICS:
                self._statistics(offset, total, order, interfaces)
            elif block_type == SECTION_HEADER:
                self._read_section_comments(offset, total, order)
            offset += total
        left = size - offset
        if left > 0:
            self.cut_short = f"its last {left} bytes are a block cut short"

    def _noted(self, text: bytes) -> None:
        given = settings_of_given_note(text.decode("utf-8", "replace"))
        if given is not None:
            self.daq_settings_given = given

    def _read_section_comments(self, offset: int, total: int, order: str) -> None:
        for code, value in _options(self.data, offset + 24, offset + total - 4, order):
            if code != _OPT_COMMENT:
                continue
            said = clock_of_comment(value.decode("utf-8", "replace"))
            if said is not None:
                self.clock, self.origin_ms = said

    def _statistics(self, offset: int, total: int, order: str, interfaces: List[_Interface]) -> None:
        if total < 32:
            return
        interface = struct.unpack_from(order + "I", self.data, offset + 8)[0]
        if interface >= len(interfaces):
            return
        units = interfaces[interface].units_per_second
        for code, value in _options(self.data, offset + 20, offset + total - 4, order):
            if code == _ISB_END_TIME and len(value) == 8:
                high, low = struct.unpack(order + "II", value)
                stamp = (high << 32) | low
                self.stop_ms = stamp if units == 1000 else stamp * 1000 // units

    def _interface(self, offset: int, total: int, order: str) -> _Interface:
        link = struct.unpack_from(order + "H", self.data, offset + 8)[0]
        if link not in _LINK_NAMES:
            raise self._fail(offset, f"an interface of link type {link}, which tamsel-monitor does not write")
        units = 10**6
        for code, value in _options(self.data, offset + 16, offset + total - 4, order):
            if code == _IF_TSRESOL and value:
                units = _resolution(value[0])
        return _Interface(link, units)

    def _comment(self, options: Tuple[int, int, str]) -> str:
        for code, value in _options(self.data, *options):
            if code == _OPT_COMMENT:
                return value.decode("utf-8", "replace")
        return ""

    def _direction(self, options: Tuple[int, int, str]) -> int:
        """epb_flags' direction: _INBOUND, _OUTBOUND, or 0 where it does not say."""
        data = self.data
        at, end, order = options
        while at + 4 <= end:
            code, length = struct.unpack_from(order + "HH", data, at)
            if code == _OPT_END:
                break
            if code == _EPB_FLAGS and length == 4 and at + 8 <= end:
                return int(struct.unpack_from(order + "I", data, at + 4)[0]) & 3
            at += 4 + ((length + 3) & ~3)
        return 0

    def _record(
        self, seq: int, ms: int, link: int, frame: bytes, original: int, options: Tuple[int, int, str], offset: int
    ) -> RawRecord:
        if link == LINK_ETHERNET:
            return self._xcp(seq, ms, frame, options, offset)
        if link == LINK_SOCKETCAN:
            return self._ccp(seq, ms, frame, options, offset)
        if not frame:
            return (seq, ms, None, b"", 0)
        return (seq, ms, frame[0], frame[1:], max(original - 1, len(frame) - 1))

    def _xcp(self, seq: int, ms: int, frame: bytes, options: Tuple[int, int, str], offset: int) -> RawRecord:
        if len(frame) < 14 + 20 + 8 + 4 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            raise self._fail(offset, f"frame {seq} on the XCP interface is no IPv4/UDP datagram with an XCP header")
        udp = 14 + (frame[14] & 0x0F) * 4
        source_port, destination_port = struct.unpack_from(">HH", frame, udp)
        if destination_port == _SLAVE_PORT:
            traffic_type = 1
        elif source_port == _SLAVE_PORT:
            traffic_type = 0
        else:
            raise self._fail(
                offset, f"frame {seq} goes from port {source_port} to {destination_port}, neither the slave's port 5555"
            )
        length = frame[udp + 8] | frame[udp + 9] << 8
        payload = frame[udp + 12 :]
        if length == 65535 - 20 - 8 - 4:
            cut = _XCP_CUT.match(self._comment(options))
            if cut:
                length = int(cut.group(1))
        return (seq, ms, traffic_type, payload, length)

    def _ccp(self, seq: int, ms: int, frame: bytes, options: Tuple[int, int, str], offset: int) -> RawRecord:
        if len(frame) < 8:
            raise self._fail(offset, f"frame {seq} on the CCP interface is shorter than a CAN frame's header")
        identifier = struct.unpack_from(">I", frame, 0)[0] & _CAN_ID_MASK
        direction = self._direction(options)
        if direction == _OUTBOUND:
            traffic_type = 3
        elif direction == _INBOUND:
            traffic_type = 4
        elif identifier == self.ccp_master:
            traffic_type = 3
        elif identifier == self.ccp_slave:
            traffic_type = 4
        else:
            raise self._fail(
                offset,
                f"frame {seq} has the CAN identifier 0x{identifier:X}, neither the master's 0x{self.ccp_master:X} "
                f"nor the slave's 0x{self.ccp_slave:X} (give the --ccp-ids the monitor was given)",
            )
        length = frame[4]
        if length == 64:
            cut = _CCP_CUT.match(self._comment(options))
            if cut:
                length = int(cut.group(1))
        return (seq, ms, traffic_type, frame[8:], length)

