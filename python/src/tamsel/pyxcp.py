"""Record what pyxcp sends and receives through Tamsel.

pyxcp hands every frame it sees to a frame acquisition policy. This one logs
each as the XCP packet that went on the wire, tagged with its direction, so
that tamsel-monitor (or any consumer) watches a pyxcp session as it runs::

    from tamsel.pyxcp import TamselRecorder

    recorder = TamselRecorder("eth")
    with ap.run(policy=recorder) as x:      # or Master("eth", config=..., policy=recorder)
        ...

pyxcp passes frames in the shapes its transport has them: commands and STIM
with the transport's header in front (and padding or a checksum behind),
responses, events, service requests and DAQ as the slave's packets, errors a
second time (after their response) and in some versions without their packet
identifier, metadata such as a time-out message as text. The recorder logs
each packet once, whole, as the master or the slave sent it.

pyxcp is imported only here, and only to derive from its policy base class
when it is installed; without it the recorder still works (and can be fed by
hand, or by anything that calls feed as pyxcp does).
"""

from __future__ import annotations

import threading
from typing import Any, Iterable, Optional, Set, Tuple

from ._producer import MAX_PAYLOAD, comment_raw
from ._record import TrafficType
from ._library import load

# The transports' headers in front of a command or STIM packet: bytes of the
# length field, the counter field and the fill, as pyxcp's framing writes them
# (the length is little-endian and counts the XCP packet alone).
HEADER_FORMATS = {
    "HEADER_LEN_BYTE": (1, 0, 0),
    "HEADER_LEN_CTR_BYTE": (1, 1, 0),
    "HEADER_LEN_FILL_BYTE": (1, 0, 1),
    "HEADER_LEN_WORD": (2, 0, 0),
    "HEADER_LEN_CTR_WORD": (2, 2, 0),
    "HEADER_LEN_FILL_WORD": (2, 0, 2),
    "NONE": (0, 0, 0),
}
# Each transport's header, or its default (SxI and USB are configurable:
# pass header_format as in pyxcp's configuration).
TRANSPORT_HEADERS = {
    "eth": "HEADER_LEN_CTR_WORD",
    "can": "NONE",
    "sxi": "HEADER_LEN_CTR_WORD",
    "usb": "HEADER_LEN_CTR_WORD",
}

# pyxcp's frame categories, by name (pyxcp.types.FrameCategory, or the
# FrameCategory of its C++ extension in later versions: the same names, and
# the values 0 to 7 in this order).
CATEGORIES = ("METADATA", "CMD", "RESPONSE", "ERROR", "EVENT", "SERV", "DAQ", "STIM")
_FROM_MASTER = {"CMD", "STIM"}
_FROM_SLAVE = {"RESPONSE", "ERROR", "EVENT", "SERV", "DAQ"}


def _policy_base() -> type:
    """pyxcp's FrameAcquisitionPolicy when pyxcp is installed, else object."""
    try:
        from pyxcp.transport.base import FrameAcquisitionPolicy
    except ImportError:
        try:
            from pyxcp.transport.transport_ext import FrameAcquisitionPolicy
        except ImportError:
            return object
    return FrameAcquisitionPolicy  # type: ignore[no-any-return]


_PolicyBase: Any = _policy_base()


def _category_name(frame_type: Any) -> str:
    name = getattr(frame_type, "name", None)
    if isinstance(name, str) and name in CATEGORIES:
        return name
    try:
        return CATEGORIES[int(frame_type)]
    except (TypeError, ValueError, IndexError):
        return str(frame_type)


def _as_bytes(payload: Any) -> bytes:
    if isinstance(payload, bytes):
        return payload
    if isinstance(payload, str):
        # A C++ caller's std::string comes to Python as str, decoded as UTF-8.
        return payload.encode("utf-8", "surrogateescape")
    return bytes(payload)


class TamselRecorder(_PolicyBase):  # type: ignore[misc]  # pyxcp's base, or object
    """A pyxcp frame acquisition policy that logs every frame through Tamsel.

    `transport` is pyxcp's transport name ("eth", "can", "sxi", "usb"): it
    says which header pyxcp puts in front of the commands it feeds.
    `header_format` overrides it for SxI and USB, with the names of pyxcp's
    configuration ("HEADER_LEN_BYTE", ..., "HEADER_LEN_FILL_WORD").
    `filter_out` is a set of frame categories not to log, as pyxcp's policies
    take it.

    Commands and STIM are logged as XcpFromMaster; responses, errors, events,
    service requests and DAQ as XcpFromSlave; metadata as a comment. Nothing
    it meets raises into pyxcp: a frame that cannot be logged is counted in
    `refused` (no room in the ring) or `malformed` (nothing to log).
    """

    def __init__(
        self,
        transport: str = "eth",
        header_format: Optional[str] = None,
        filter_out: Optional[Iterable[Any]] = None,
    ) -> None:
        name = transport.lower()
        if name not in TRANSPORT_HEADERS:
            raise ValueError(f"transport must be one of {', '.join(TRANSPORT_HEADERS)}, not {transport!r}")
        chosen = header_format or TRANSPORT_HEADERS[name]
        if chosen not in HEADER_FORMATS:
            raise ValueError(f"header_format must be one of {', '.join(HEADER_FORMATS)}, not {chosen!r}")
        filtered = set(filter_out) if filter_out else set()
        if _PolicyBase is not object:
            # pyxcp's Python base takes `filter_out`, its C++ one `filtered_out`:
            # both take it as the first argument.
            _PolicyBase.__init__(self, filtered or None)
        self.transport = name
        self.header_format = chosen
        self._length_bytes, counter_bytes, fill_bytes = HEADER_FORMATS[chosen]
        self._header_size = self._length_bytes + counter_bytes + fill_bytes
        self._skipped: Set[str] = {_category_name(category) for category in filtered}
        # An error comes twice in pyxcp (as RESPONSE from its listener, then as
        # ERROR from the waiting request, in either order): the packet logged
        # from one of the two, waiting for the other.
        self._unpaired_error: Optional[Tuple[str, bytes]] = None
        self._lock = threading.Lock()
        self.logged = 0
        """Packets and comments handed to the library."""
        self.refused = 0
        """Of those, how many the library refused: no room in the ring, or its lock not had in time."""
        self.malformed = 0
        """Frames with nothing to log (empty, or a header alone)."""
        load()

    def packet_of(self, category: str, payload: bytes) -> Optional[bytes]:
        """The XCP packet in a frame of the category, as it went on the wire."""
        if category in ("CMD", "STIM"):
            size = self._header_size
            if self._length_bytes and len(payload) >= self._length_bytes:
                length = int.from_bytes(payload[: self._length_bytes], "little")
                # The length field cuts off padding and a checksum behind the packet.
                if size + length <= len(payload):
                    return payload[size : size + length]
            return payload[size:]
        if category == "ERROR" and payload and payload[:1] != b"\xfe":
            # pyxcp hands an error its code alone; an empty one has nothing to log.
            return b"\xfe" + payload
        return payload

    def feed(self, frame_type: Any, counter: int, timestamp: Any, payload: Any) -> None:
        """Called by pyxcp for every frame, in the order it sees them."""
        category = _category_name(frame_type)
        if category in self._skipped:
            return
        try:
            data = _as_bytes(payload)
        except (TypeError, ValueError):
            self.malformed += 1
            return
        with self._lock:
            if category == "METADATA":
                self._count(comment_raw(data) if data else None)
                return
            if category not in _FROM_MASTER and category not in _FROM_SLAVE:
                return
            packet = self.packet_of(category, data)
            if not packet or len(packet) > MAX_PAYLOAD:
                self.malformed += 1
                return
            if packet[0] == 0xFE and category in ("RESPONSE", "ERROR"):
                if self._unpaired_error is not None and self._unpaired_error == (_other(category), packet):
                    self._unpaired_error = None
                    return
                self._unpaired_error = (category, packet)
            kind = TrafficType.XcpFromMaster if category in _FROM_MASTER else TrafficType.XcpFromSlave
            library = load()
            self._count(library.add(packet, len(packet), int(kind)))

    def _count(self, accepted: Optional[int]) -> None:
        if accepted is None:
            self.malformed += 1
            return
        self.logged += 1
        if not accepted:
            self.refused += 1

    def finalize(self) -> None:
        """Called by pyxcp at the end: nothing to flush, the records are in the ring."""
        with self._lock:
            self._unpaired_error = None


def _other(category: str) -> str:
    return "ERROR" if category == "RESPONSE" else "RESPONSE"
