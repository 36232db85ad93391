"""A capture that tamsel-monitor wrote, jsonl or pcapng, read back into
records in their order, each as the monitor decoded and paired it."""

from __future__ import annotations

import datetime
import mmap
import os
from typing import IO, Any, Iterator, Optional, Tuple, Union

from ._daq import DaqFields, DaqTracker, settings_of
from ._decode import Decoded, decode
from ._errors import CaptureFileError
from ._jsonl import JsonlRows, looks_like_row
from ._pairing import DEFAULT_TIMEOUT_MS, pair
from ._pcapng import SECTION_HEADER, PcapngFile
from ._record import Record, make_record, note_record

DEFAULT_CCP_IDS = (0x7E0, 0x7E1)
_MARKER_FIELDS = ("OVERFLOW", None, None, None, None, None)
_PCAP_MAGICS = (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
_CSV_HEADER = b"seq,time_ms,clock,"

PathLike = Union[str, "os.PathLike[str]"]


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
    monitor does (`timeout_ms` is its --timeout; `ccp_ids` its --ccp-ids,
    which tell the master's CAN frames from the slave's), DAQ and STIM
    packets by the DAQ configuration the capture holds, with the DAQ
    decoder's notes as NOTE records. Where the capture does not say,
    `daq_id`, `daq_timestamp` and `byte_order` are taken as in `Capture`,
    else the settings the file names in its note of the settings given (the
    monitor's --daq-id, --daq-timestamp and --byte-order when it wrote the
    file). A pcapng does not say when capture
    was switched on: its times count from its first frame (`clock`
    first_frame), and `started_at` is that frame's wall-clock time; a command
    still waiting at its last frame is not reported, since nothing says how
    long the capture went on.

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
    ) -> None:
        self.path = os.fspath(path)
        self.timeout_ms = timeout_ms
        self.ccp_ids = ccp_ids
        self.daq_settings = settings_of(daq_id, daq_timestamp, byte_order)
        self.size = os.path.getsize(self.path)
        """The file's size in bytes."""
        self.cut_short: Optional[str] = None
        """None, or what of the end of the file is a record cut short (known
        once the records have been read)."""
        self.started_at: Optional[datetime.datetime] = None
        """The wall-clock time (UTC) at time 0, where the file says it: a
        pcapng's first frame; None for jsonl, which carries no wall-clock time."""
        with open(self.path, "rb") as stream:
            head = stream.read(4096)
        self.format = self._format_of(head)
        """"jsonl" or "pcapng"."""
        if self.format == "pcapng":
            with self._pcapng() as pcapng:
                if pcapng.first_unix_ms is not None and not pcapng.raw_ticks:
                    self.started_at = datetime.datetime.fromtimestamp(
                        pcapng.first_unix_ms / 1000, datetime.timezone.utc
                    )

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
        if self.format == "jsonl":
            with open(self.path, "rb") as stream:
                rows = JsonlRows(stream, self.path)
                yield from rows.records()
                self.cut_short = rows.cut_short
            return
        with self._pcapng() as pcapng:
            yield from pair(self._decoded(pcapng), self.timeout_ms)
            self.cut_short = pcapng.cut_short

    def _decoded(self, pcapng: PcapngFile) -> Iterator[Record]:
        clock = "raw_tick" if pcapng.raw_ticks else "first_frame"
        origin = 0 if pcapng.raw_ticks or pcapng.first_unix_ms is None else pcapng.first_unix_ms
        tracker: Optional[DaqTracker] = None
        daq: Optional[DaqFields]
        for seq, ms, traffic_type, payload, length in pcapng.raw_records():
            time_ms = ms - origin
            if tracker is None:
                # The settings the file names before its first entry, as the
                # monitor's --read takes them.
                tracker = DaqTracker(self.daq_settings.over(pcapng.daq_settings_given))
            if traffic_type is None:
                yield make_record(seq, time_ms, None, b"", 0, True, *_MARKER_FIELDS, clock)
                continue
            if traffic_type == 0 and payload and payload[0] < 0xFC:
                daq = tracker.observe_daq(payload)
                fields: Decoded = ("DAQ", None, payload[0], None, None, None)
            else:
                daq = tracker.observe(traffic_type, payload)
                fields = decode(traffic_type, payload)
            if tracker.notes:
                for note in tracker.notes:
                    yield note_record(time_ms, note, clock)
            yield make_record(seq, time_ms, traffic_type, payload, length, False, *fields, clock, None, None, None, daq)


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
) -> CaptureFile:
    """The capture in a file tamsel-monitor wrote (jsonl or pcapng): iterate it
    for its records, in order. Raises CaptureFileError for a file that is no
    capture, OSError for one that cannot be read, ValueError for a DAQ
    setting that is none (see CaptureFile)."""
    return CaptureFile(path, timeout_ms, ccp_ids, daq_id, daq_timestamp, byte_order)
