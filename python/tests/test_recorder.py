"""The pyxcp recorder, fed by a stand-in for pyxcp's transport that calls
`feed` exactly as pyxcp's transport/base.py does: commands and STIM as the
framed request (transport header in front, padding or checksum behind),
responses, events, service requests and DAQ as the slave's packets, an error
a second time from the waiting request (after the packet identifier), a
time-out as metadata text. What reaches the capture area is the session's
wire packets, each once, in order, with its direction."""

from __future__ import annotations

import enum
import struct
import textwrap
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, List, Optional, Tuple

import pytest

import tamsel
from support import run_python, take_all
from tamsel.pyxcp import TamselRecorder

M, S = tamsel.TrafficType.XcpFromMaster, tamsel.TrafficType.XcpFromSlave


class FrameCategory(enum.IntEnum):
    """pyxcp.types.FrameCategory."""

    METADATA = 0
    CMD = 1
    RESPONSE = 2
    ERROR = 3
    EVENT = 4
    SERV = 5
    DAQ = 6
    STIM = 7


class BoundEnumValue:
    """What pyxcp's C++ extension hands over: an enum value with a name, not an int subclass."""

    def __init__(self, category: FrameCategory) -> None:
        self.name = category.name
        self.value = int(category)

    def __int__(self) -> int:
        return self.value


@dataclass
class Shape:
    transport: str
    header_format: Optional[str] = None
    header: Callable[[int, int], bytes] = lambda length, counter: struct.pack("<HH", length, counter)
    alignment: int = 1
    tail: Callable[[bytes], bytes] = lambda frame: b""
    # Some versions feed an error's bytes after its packet identifier, some
    # the whole packet; the listener thread may feed the RESPONSE after the
    # waiting request has fed the ERROR; some versions feed errors as ERROR only.
    error_payload: Callable[[bytes], bytes] = lambda packet: packet[1:]
    error_first: bool = False
    error_also_as_response: bool = True
    category: Callable[[FrameCategory], Any] = lambda c: c
    payload: Callable[[bytes], Any] = lambda b: b
    timestamp: Callable[[], Any] = lambda: 12.5


def _sum8(frame: bytes) -> bytes:
    return bytes([sum(frame) & 0xFF])


SHAPES = {
    "eth, errors after their identifier": Shape("eth"),
    "eth, padded to 4, the error fed before its response": Shape("eth", alignment=4, error_first=True),
    "sxi len byte with checksum, C++ categories, ns timestamps": Shape(
        "sxi", "HEADER_LEN_BYTE", header=lambda n, c: bytes([n]), tail=_sum8,
        category=BoundEnumValue, timestamp=lambda: 1_000_000_123,
    ),
    "sxi len+ctr words (pyxcp's default)": Shape("sxi"),
    "usb len+fill words, payloads as bytearrays": Shape(
        "usb", "HEADER_LEN_FILL_WORD", header=lambda n, c: struct.pack("<HH", n, 0), payload=bytearray
    ),
    "can: no header, categories as ints": Shape("can", header=lambda n, c: b"", category=int),
    "errors whole, fed as ERROR only": Shape(
        "eth", error_payload=lambda packet: packet, error_also_as_response=False
    ),
}


class StandInTransport:
    """The parts of pyxcp's BaseTransport that feed the policy, over a slave
    that answers from a script."""

    def __init__(self, policy: Any, shape: Shape) -> None:
        self.policy = policy
        self.shape = shape
        self.counter_send = 0
        self.counter_received = -1

    def _feed(self, category: FrameCategory, counter: int, payload: bytes) -> None:
        self.policy.feed(self.shape.category(category), counter, self.shape.timestamp(), self.shape.payload(payload))

    def _prepare_request(self, packet: bytes) -> bytes:
        frame = self.shape.header(len(packet), self.counter_send) + packet
        self.counter_send = (self.counter_send + 1) & 0xFFFF
        remainder = len(frame) % self.shape.alignment
        if remainder:
            frame += b"\0" * (self.shape.alignment - remainder)
        return frame + self.shape.tail(frame)

    def process_response(self, response: bytes) -> None:
        """The listener thread, for each packet from the slave."""
        self.counter_received += 1
        pid = response[0]
        if pid >= 0xFE:
            if pid == 0xFE and not self.shape.error_also_as_response:
                return
            self._feed(FrameCategory.RESPONSE, self.counter_received, response)
        elif pid == 0xFD:
            self._feed(FrameCategory.EVENT, self.counter_received, response)
        elif pid == 0xFC:
            self._feed(FrameCategory.SERV, self.counter_received, response)
        else:
            self._feed(FrameCategory.DAQ, self.counter_received, response)

    def request(self, packet: bytes, answer: Optional[bytes]) -> None:
        """request(): the command, then its answer, or the time-out's message."""
        frame = self._prepare_request(packet)
        self._feed(FrameCategory.CMD, self.counter_send, frame)
        if answer is None:
            self._feed(FrameCategory.METADATA, self.counter_send, b"Response timed out (timeout=2.0s)")
            return
        is_error = answer[0] == 0xFE and packet[0] != 0xFC  # no ERROR feed for SYNCH
        if is_error and self.shape.error_first:
            self._feed(FrameCategory.ERROR, self.counter_received + 1, self.shape.error_payload(answer))
            self.process_response(answer)
            return
        self.process_response(answer)
        if is_error:
            self._feed(FrameCategory.ERROR, self.counter_received, self.shape.error_payload(answer))

    def block_request(self, packet: bytes) -> None:
        category = FrameCategory.CMD if packet[0] >= 0xC0 else FrameCategory.STIM
        self._feed(category, self.counter_send, self._prepare_request(packet))


CONNECT, CONNECT_RES = b"\xff\x00", b"\xff\x0d\x00\x08\x08\x00\x01\x01"
DOWNLOAD, LOCKED = b"\xf0\x02\x12\x34", b"\xfe\x25"
GET_SEED, SEED = b"\xf8\x00\x01", b"\xff\x04\x3c\x91\x07\xe2"
EVENT, SERV_TEXT = b"\xfd\x08\x00\x00", b"\xfc\x01ECU ok\x00"
DAQ_0, DAQ_1 = b"\x00\x00\x00\x4b\x04", b"\x01\x07\x00"
STIM = b"\x05\x07\x00\x00\x00"
SYNCH, SYNCH_ERR = b"\xfc", b"\xfe\x00"
SHORT_UPLOAD = b"\xf4\x04\x00\x00\x10\x00\x00\x00"
GET_STATUS = b"\xfd"


def run_session(transport: StandInTransport) -> None:
    transport.request(CONNECT, CONNECT_RES)
    transport.request(DOWNLOAD, LOCKED)
    transport.request(GET_SEED, SEED)
    transport.process_response(EVENT)
    transport.process_response(SERV_TEXT)
    transport.process_response(DAQ_0)
    transport.process_response(DAQ_1)
    transport.block_request(STIM)
    transport.request(SYNCH, SYNCH_ERR)
    transport.request(SHORT_UPLOAD, LOCKED)  # the same error again: logged again
    transport.request(GET_STATUS, None)


WIRE: List[Tuple[int, bytes]] = [
    (M, CONNECT), (S, CONNECT_RES), (M, DOWNLOAD), (S, LOCKED), (M, GET_SEED), (S, SEED),
    (S, EVENT), (S, SERV_TEXT), (S, DAQ_0), (S, DAQ_1), (M, STIM), (M, SYNCH), (S, SYNCH_ERR),
    (M, SHORT_UPLOAD), (S, LOCKED), (M, GET_STATUS),
    (tamsel.TrafficType.Comment, b"Response timed out (timeout=2.0s)\x00"),
]


@pytest.mark.parametrize("shape", list(SHAPES.values()), ids=list(SHAPES))
def test_the_recorder_logs_the_wire_packets_once_each_in_order(shape: Shape) -> None:
    with tamsel.Capture() as cap:
        recorder = TamselRecorder(shape.transport, header_format=shape.header_format)
        run_session(StandInTransport(recorder, shape))
        recorder.finalize()
        # Where errors come only as ERROR, SYNCH's (which pyxcp does not
        # raise) never reaches the policy.
        wire = WIRE if shape.error_also_as_response else [item for item in WIRE if item[1] != SYNCH_ERR]
        records = take_all(cap, len(wire))
        assert cap.take() is None
    assert [(r.type, r.payload) for r in records] == wire
    assert (recorder.logged, recorder.refused, recorder.malformed) == (len(wire), 0, 0)
    assert [r.name for r in records[:4]] == ["CONNECT", None, "DOWNLOAD", "ERR_ACCESS_LOCKED"]


def test_categories_filtered_out_are_not_logged() -> None:
    with tamsel.Capture() as cap:
        recorder = TamselRecorder("eth", filter_out={FrameCategory.DAQ, FrameCategory.METADATA})
        run_session(StandInTransport(recorder, SHAPES["eth, errors after their identifier"]))
        expected = [item for item in WIRE if item[1] not in (DAQ_0, DAQ_1) and item[0] != tamsel.TrafficType.Comment]
        records = take_all(cap, len(expected))
        assert cap.take() is None
    assert [(r.type, r.payload) for r in records] == expected


def test_frames_with_nothing_to_log_are_counted_not_raised() -> None:
    with tamsel.Capture() as cap:
        recorder = TamselRecorder("eth")
        recorder.feed(FrameCategory.CMD, 0, 0.0, b"\x01\x00\x00\x00")  # a header alone
        recorder.feed(FrameCategory.DAQ, 0, 0.0, b"")
        recorder.feed(FrameCategory.DAQ, 0, 0.0, None)
        recorder.feed(FrameCategory.METADATA, 0, 0.0, b"")
        # Empty answers: no packet identifier to log, for an error as for a response.
        recorder.feed(FrameCategory.RESPONSE, 0, 0.0, b"")
        recorder.feed(FrameCategory.ERROR, 0, 0.0, b"")
        assert (recorder.logged, recorder.malformed) == (0, 6)
        assert cap.take() is None


@pytest.mark.parametrize(
    "what, arguments",
    [("unknown transport", {"transport": "tcp"}), ("unknown header", {"transport": "sxi", "header_format": "LEN"})],
)
def test_a_wrong_transport_or_header_is_refused_at_once(what: str, arguments: dict) -> None:
    with pytest.raises(ValueError, match="must be one of"):
        TamselRecorder(**arguments)


# Stand-ins for pyxcp's packages, as a recorder finds them on import.
PYXCP_BASE_PY = {
    "pyxcp/__init__.py": "",
    "pyxcp/transport/__init__.py": "",
    "pyxcp/transport/base.py": """
        class FrameAcquisitionPolicy:
            def __init__(self, filter_out=None):
                self._frame_types_to_filter_out = filter_out or set()
            @property
            def filtered_out(self):
                return self._frame_types_to_filter_out
            def feed(self, frame_type, counter, timestamp, payload): ...
            def finalize(self): ...
        """,
}
# Later versions: the base class is the C++ extension's, whose constructor
# insists on its argument, and base.py imports it from there.
PYXCP_EXTENSION = {
    "pyxcp/__init__.py": "",
    "pyxcp/transport/__init__.py": "",
    "pyxcp/transport/transport_ext.py": """
        class FrameAcquisitionPolicy:
            def __init__(self, filtered_out):
                self.filtered_out = filtered_out or set()
        """,
}


@pytest.mark.parametrize(
    "files, base",
    [(PYXCP_BASE_PY, "pyxcp.transport.base"), (PYXCP_EXTENSION, "pyxcp.transport.transport_ext"), ({}, "builtins")],
    ids=["pyxcp's Python base", "pyxcp's C++ base", "no pyxcp"],
)
def test_the_recorder_derives_from_pyxcps_policy_when_pyxcp_is_there(tmp_path: Path, files: dict, base: str) -> None:
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    with tamsel.Capture() as cap:
        run = run_python(
            f"""
            import sys
            sys.path.insert(0, {str(tmp_path)!r})
            from tamsel.pyxcp import TamselRecorder
            recorder = TamselRecorder("eth", filter_out={{6}})
            parent = type(recorder).__mro__[1]
            print(parent.__module__, parent.__name__, sorted(getattr(recorder, "filtered_out", set())))
            recorder.feed(1, 0, 0.0, b"\\x02\\x00\\x00\\x00\\xff\\x00")
            recorder.feed(6, 0, 0.0, b"\\x00\\x01")
            """
        )
        assert run.returncode == 0, run.stderr
        records = take_all(cap, 1)
        assert cap.take() is None
    expected_name = "object" if base == "builtins" else "FrameAcquisitionPolicy"
    assert run.stdout.split()[:2] == [base, expected_name], run.stdout
    if base != "builtins":
        assert run.stdout.split()[2:] == ["[6]"]
    assert [(r.kind, r.name) for r in records] == [("CMD", "CONNECT")]
