"""A capture that tamsel-monitor wrote, jsonl or pcapng, read back into
records in their order, each as the monitor decoded and paired it."""

from __future__ import annotations

import datetime
import mmap
import os
from typing import IO, Any, Callable, Iterator, List, Optional, Tuple, Union

from . import a2l as _a2l
from ._daq import DaqFields, DaqSettings, settings_of
from ._decode import Decoded
from ._decoder import RecordDecoder
from ._errors import CaptureFileError
from ._jsonl import JsonlEntries, JsonlRows, looks_like_row
from ._pairing import DEFAULT_TIMEOUT_MS, paired
from ._pcapng import SECTION_HEADER, PcapngFile
from ._record import Record, make_record, note_record

DEFAULT_CCP_IDS = (0x7E0, 0x7E1)
_MARKER_FIELDS = ("OVERFLOW", None, None, None, None, None)
_PCAP_MAGICS = (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
_CSV_HEADER = b"seq,time_ms,clock,"
# At the end, the commands whose time ran out before the stop are reported,
# less this: records up to the stop are all taken, and the switch-on's tick
# may have been read a tick early.
_END_GRACE_MS = 2

PathLike = Union[str, "os.PathLike[str]"]
A2lGiven = Union[None, str, "os.PathLike[str]", _a2l.A2l]
# (seq, time on the records' clock, traffic type or None for a marker, stored payload, length)
Entry = Tuple[int, int, Optional[int], bytes, int]


def a2l_of(given: A2lGiven) -> Optional[_a2l.A2l]:
    """The A2L a caller gives: read from its path, or as it is."""
    if given is None or isinstance(given, _a2l.A2l):
        return given
    if isinstance(given, (str, os.PathLike)):
        return _a2l.load(given)
    raise TypeError(f"a2l must be the path of an A2L or a tamsel.a2l.A2l, not {type(given).__name__}")


class _Span:
    """The time of the last entry read."""

    __slots__ = ("last_ms",)

    def __init__(self) -> None:
        self.last_ms: Optional[int] = None


class CaptureFile:
    """One capture file of tamsel-monitor's, jsonl or pcapng, told apart by
    its first bytes. Iterating it reads its records in order (each time
    afresh, from the file)::

        capture = tamsel.read("run.pcapng")
        for record in capture:
            print(record.line())

    jsonl rows are taken as they are: the monitor decoded and paired them,
    and its TIMEOUT and NOTE rows are among them. A pcapng's frames are
    rebuilt into the records they were and decoded and paired here as the
    monitor's --read does (`timeout_ms` is its --timeout; `ccp_ids` its
    --ccp-ids, which tell the master's CAN frames from the slave's where a
    frame does not say its direction), DAQ and STIM packets by the DAQ
    configuration the capture holds, with the DAQ decoder's notes as NOTE
    records. Where the capture does not say, `daq_id`, `daq_timestamp` and
    `byte_order` are taken as in `Capture`, else the settings the file names
    in its note of the settings given (the monitor's --daq-id,
    --daq-timestamp and --byte-order when it wrote the file). `a2l` (a path,
    or a tamsel.a2l.A2l) names and scales the records as the monitor's --a2l
    does; without it, an A2L that the capture's slave uploads does, from
    then on. Given `a2l` or a DAQ setting, a jsonl too is decoded and paired
    again from its rows' bytes, as --read decodes it.

    A pcapng's times count from the moment its section comment names: the
    switch-on of capture (`clock` switch_on), or the start of a capture that
    found it on already (monitor_start); or they are raw ticks (raw_tick).
    `started_at` is that moment. A command still waiting when capture
    stopped (as its statistics blocks say) is reported as the monitor
    reports it. A pcapng that does not say counts from its first frame
    (`clock` first_frame).

    A file that is neither raises CaptureFileError, as does a damaged one
    where it can be read no further. One that ends in the middle of a
    record (a capture cut short) ends at the last whole one, and
    `cut_short` says so once the records have been read.
    """

    def __init__(
        self,
        path: PathLike,
        timeout_ms: int = DEFAULT_TIMEOUT_MS,
        ccp_ids: Tuple[int, int] = DEFAULT_CCP_IDS,
        daq_id: Optional[str] = None,
        daq_timestamp: Union[None, int, str] = None,
        byte_order: Optional[str] = None,
        a2l: A2lGiven = None,
    ) -> None:
        self.path = os.fspath(path)
        self.timeout_ms = timeout_ms
        self.ccp_ids = ccp_ids
        self.daq_settings = settings_of(daq_id, daq_timestamp, byte_order)
        self.a2l = a2l_of(a2l)
        """The A2L given, read."""
        self.uploaded_a2l: Optional[bytes] = None
        """The A2L the capture's slave uploaded (GET_ID, then UPLOADs), as it
        came, once the records have been read, where it did; None for a
        jsonl taken as it is."""
        self.size = os.path.getsize(self.path)
        """The file's size in bytes."""
        self.cut_short: Optional[str] = None
        """None, or what of the end of the file is a record cut short (known
        once the records have been read)."""
        self.started_at: Optional[datetime.datetime] = None
        """The wall-clock time (UTC) at time 0, where the file says it: a
        pcapng's switch-on (its first frame's time where it does not say);
        None for raw ticks, and for jsonl, which carries no wall-clock time."""
        with open(self.path, "rb") as stream:
            head = stream.read(4096)
        self.format = self._format_of(head)
        """"jsonl" or "pcapng"."""
        self._decode_again = self.format == "jsonl" and (self.a2l is not None or self.daq_settings.any_given())
        if self.format == "pcapng":
            with self._pcapng() as pcapng:
                if pcapng.origin_ms is not None and pcapng.clock != "raw_tick":
                    self.started_at = datetime.datetime.fromtimestamp(pcapng.origin_ms / 1000, datetime.timezone.utc)

    def _format_of(self, head: bytes) -> str:
        if head == b"":
            # The monitor's jsonl of a capture that took nothing.
            return "jsonl"
        if head[:4] == SECTION_HEADER.to_bytes(4, "little"):
            return "pcapng"
        first_line = head.split(b"\n", 1)[0]
        if head[:1] == b"{" and (looks_like_row(first_line) or b"\n" not in head):
            return "jsonl"
        if head[:4] in _PCAP_MAGICS:
            why = "a pcap file; tamsel-monitor writes pcapng"
        elif head.startswith(_CSV_HEADER):
            why = "tamsel-monitor's csv, which is not read back: write jsonl or pcapng"
        else:
            shown = head[:24].decode("utf-8", "replace").encode("unicode_escape").decode("ascii")
            why = f"it starts with \"{shown}\""
        raise CaptureFileError(f"{self.path}: not a capture: neither tamsel-monitor's jsonl nor its pcapng ({why})")

    def _pcapng(self) -> "_MappedPcapng":
        return _MappedPcapng(self.path, self.ccp_ids)

    def __iter__(self) -> Iterator[Record]:
        return self.records()

    def records(self) -> Iterator[Record]:
        """The records in order, read from the file."""
        self.cut_short = None
        if self.format == "jsonl" and not self._decode_again:
            with open(self.path, "rb") as stream:
                rows = JsonlRows(stream, self.path)
                yield from rows.records()
                self.cut_short = rows.cut_short
            return
        if self.format == "jsonl":
            with open(self.path, "rb") as stream:
                entries = JsonlEntries(stream, self.path)
                span = _Span()

                def jsonl_stop() -> Optional[int]:
                    # The last entry, or later where a TIMEOUT row says a
                    # command's time ran out during the capture.
                    if span.last_ms is None:
                        return None
                    stop = span.last_ms
                    if entries.last_timeout_ms is not None:
                        stop = max(stop, entries.last_timeout_ms + 1 + _END_GRACE_MS)
                    return stop - _END_GRACE_MS

                decoded = self._decoded(entries.entries(), lambda: entries.clock, lambda: entries.daq_settings_given,
                                        span)
                yield from paired(decoded, self.timeout_ms, jsonl_stop)
                self.cut_short = entries.cut_short
            return
        with self._pcapng() as pcapng:
            origin = pcapng.origin_ms or 0
            clock = pcapng.clock or "first_frame"
            span = _Span()

            def pcapng_stop() -> Optional[int]:
                if pcapng.stop_ms is None or span.last_ms is None:
                    return None
                return max(pcapng.stop_ms - origin, span.last_ms) - _END_GRACE_MS

            decoded = self._decoded(pcapng.raw_records(origin), lambda: clock, lambda: pcapng.daq_settings_given, span)
            yield from paired(decoded, self.timeout_ms, pcapng_stop)
            self.cut_short = pcapng.cut_short

    def _decoded(self, entries: Iterator[Entry], clock_of: Callable[[], str],
                 given_of: Callable[[], DaqSettings], span: _Span) -> Iterator[Record]:
        decoder: Optional[RecordDecoder] = None
        daq: Optional[DaqFields]
        symbol: Optional[str]
        notes: List[str]
        clock = ""
        time_ms: Optional[int] = None
        for seq, time_ms, traffic_type, payload, length in entries:
            if not clock:
                clock = clock_of()  # the first entry has said it
            if traffic_type is None:
                yield make_record(seq, time_ms, None, b"", 0, True, *_MARKER_FIELDS, clock)
                continue
            if decoder is None:
                # The settings the file names before its first record, as the
                # monitor's --read takes them (an overflow marker may come first).
                decoder = RecordDecoder(self.daq_settings.over(given_of()), self.a2l)
                tracker = decoder.tracker
            if traffic_type == 0 and payload and payload[0] < 0xFC:
                # DAQ, by far the most frequent.
                if decoder.names:
                    daq = decoder.decode_daq(payload)
                    notes = decoder.notes
                else:
                    daq = tracker.observe_daq(payload)
                    notes = tracker.notes
                fields: Decoded = ("DAQ", None, payload[0], None, None, None)
                symbol = None
            else:
                fields, daq, symbol = decoder.decode(traffic_type, payload)
                notes = decoder.notes
            if notes:
                for note in notes:
                    yield note_record(time_ms, note, clock)
            yield make_record(seq, time_ms, traffic_type, payload, length, False, *fields, clock, None, None, None,
                              daq, symbol)
        # Asked once the records have all passed.
        span.last_ms = time_ms
        if decoder is not None:
            self.uploaded_a2l = decoder.uploaded_a2l


class _MappedPcapng:
    """A pcapng file mapped into memory for as long as it is read."""

    def __init__(self, path: str, ccp_ids: Tuple[int, int]) -> None:
        self._stream: IO[bytes] = open(path, "rb")
        try:
            self._map: Any = mmap.mmap(self._stream.fileno(), 0, access=mmap.ACCESS_READ)
            self.file = PcapngFile(self._map, path, ccp_ids)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        mapped = getattr(self, "_map", None)
        if mapped is not None:
            mapped.close()
        self._stream.close()

    def __enter__(self) -> PcapngFile:
        return self.file

    def __exit__(self, *exception: object) -> None:
        self.close()


def read(
    path: PathLike,
    timeout_ms: int = DEFAULT_TIMEOUT_MS,
    ccp_ids: Tuple[int, int] = DEFAULT_CCP_IDS,
    daq_id: Optional[str] = None,
    daq_timestamp: Union[None, int, str] = None,
    byte_order: Optional[str] = None,
    a2l: A2lGiven = None,
) -> CaptureFile:
    """The capture in a file tamsel-monitor wrote (jsonl or pcapng): iterate it
    for its records, in order. Raises CaptureFileError for a file that is no
    capture, OSError for one that cannot be read, ValueError for a DAQ
    setting that is none, tamsel.a2l.A2lError (a ValueError) for an A2L that
    cannot be read (see CaptureFile)."""
    return CaptureFile(path, timeout_ms, ccp_ids, daq_id, daq_timestamp, byte_order, a2l)
