"""The consumer: capture switched on for a while, and the records taken out.

It stands to capture as tamsel-monitor does: it switches capture on unless
another consumer has it on already, and switches it off at the end only if it
switched it on itself. Consumers share one ring: each record goes to whichever
takes it first.
"""

from __future__ import annotations

import ctypes
import time
from collections import deque
from types import TracebackType
from typing import Any, Deque, Iterator, Optional, Type, Union

from ._attach import not_answering_report
from ._clock import tick
from . import a2l as _a2l
from ._daq import settings_of
from ._decoder import RecordDecoder
from ._library import Library, LibraryError, load
from ._pairing import DEFAULT_TIMEOUT_MS, AnswerWatch
from ._reader import A2lGiven, a2l_of
from ._record import Record, make_record, note_record

RECORD_OVERHEAD = 7
"""Room GetXcpCommand needs besides the payload."""
_TAKE_SIZE = 65535
MAX_STORED = _TAKE_SIZE - RECORD_OVERHEAD
"""Most payload bytes one take stores; longer records keep their full `length`."""

# What an unanswered take leaves in *length: an attached library writes it
# (0 for an empty ring), one that is not, or whose lock stays taken, does not.
_UNANSWERED = 0xFFFF

# The library counts this process's timestamps from its last switch-on. The
# tick of that moment, as read just before the call, when one was made.
_process_switch_on: Optional[int] = None

_MARKER_FIELDS = ("OVERFLOW", None, None, None, None, None)
# The kinds the pairing of answers with commands looks at.
_PAIRED_KINDS = frozenset(("CMD", "RES", "ERR", "CRM", "EV"))


class Capture:
    """Capture switched on for the traffic chosen, and the records taken.

    ::

        with tamsel.Capture(commands=True, daq=True, stim=False) as cap:
            for record in cap.records(timeout=2.0):
                print(record.line())

    `commands` keeps XCP commands, responses, errors, events and service
    requests and CCP commands and return messages; `daq` the slave's DAQ;
    `stim` the master's STIM; comments are always kept. The options apply to
    the one ring every consumer shares. `clear` drops what waits in the ring
    first (also when another consumer had capture on) and switches capture on
    again; a capture another consumer had on stays on when this one stops.

    Each answer taken names the command it answers, with its latency, as the
    monitor pairs them; a command waits `timeout_ms` for its answer (the
    monitor's --timeout). DAQ and STIM packets are decoded by the DAQ
    configuration the capture has shown so far, as the monitor decodes them,
    and the decoder's notes come as records of kind NOTE before the record
    that made them necessary. What the capture may not say is taken from
    `daq_id` ("absolute", "byte", "word" or "aligned"), `daq_timestamp` (a
    size, 1, 2 or 4, or "SIZE,UNIT" such as "2,10us") and `byte_order`
    ("intel" or "motorola"), as the monitor's --daq-id, --daq-timestamp and
    --byte-order; what the capture says wins. `a2l` (the path of an A2L, or
    a tamsel.a2l.A2l) names and scales the signals and names the addresses
    of commands, as the monitor's --a2l; without it, an A2L that the slave
    uploads in the capture (GET_ID, then UPLOADs) does, from then on.

    Entering raises LibraryError when the library cannot be loaded, or does not
    answer (not attached to the capture area, or its lock held by a process
    that does not let go), with the area's objects and what to do. One capture
    is used from one thread at a time.
    """

    def __init__(
        self,
        commands: bool = True,
        daq: bool = True,
        stim: bool = True,
        clear: bool = False,
        timeout_ms: int = DEFAULT_TIMEOUT_MS,
        daq_id: Optional[str] = None,
        daq_timestamp: Union[None, int, str] = None,
        byte_order: Optional[str] = None,
        a2l: A2lGiven = None,
    ) -> None:
        for name, value in (("commands", commands), ("daq", daq), ("stim", stim), ("clear", clear)):
            if not isinstance(value, bool):
                raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
        self._watch = AnswerWatch(timeout_ms)
        self._decoder = RecordDecoder(settings_of(daq_id, daq_timestamp, byte_order), a2l_of(a2l))
        # Records taken and not yet handed out: a record with the notes before it.
        self._waiting: Deque[Record] = deque()
        self._clock = "switch_on"
        self.commands = commands
        self.daq = daq
        self.stim = stim
        self.clear = clear
        self.switched_on = False
        """True when this capture switched capture on from off (and so switches it off at the end).
        A clear over another consumer's capture switches it on again for that consumer."""
        self.started = False
        self._library: Optional[Library] = None
        self._seq = 0
        self._offset = 0
        # A slice of a char array is bytes: the payload in one copy.
        self._buffer: Any = ctypes.create_string_buffer(_TAKE_SIZE)
        self._length = ctypes.c_uint16()
        self._type = ctypes.c_uint8()
        self._timestamp = ctypes.c_uint32()
        self._arguments = (
            _TAKE_SIZE,
            self._buffer,
            ctypes.byref(self._length),
            ctypes.byref(self._type),
            ctypes.byref(self._timestamp),
        )

    @property
    def a2l(self) -> Optional[_a2l.A2l]:
        """The A2L that names and scales the records: the one given, or one
        the slave uploaded in the capture, once it did; None without either."""
        return self._decoder.a2l

    @property
    def uploaded_a2l(self) -> Optional[bytes]:
        """The A2L the slave uploaded in the capture, as it came, once all of
        it was taken (whether it could be read or not): to save, as the
        monitor's --save-a2l does."""
        return self._decoder.uploaded_a2l

    def _options(self, enable: int) -> int:
        assert self._library is not None
        return self._library.capture_options(enable, int(self.commands), int(self.daq), int(self.stim))

    def start(self) -> "Capture":
        """Switches capture on (unless it is on already) and checks that the library answers."""
        global _process_switch_on
        if self.started:
            raise RuntimeError("this capture has started already")
        library = load()
        self._library = library
        found_on = False
        if self.clear:
            # A clear takes nobody's capture over. Whether another consumer has
            # capture on, the library tells the switch-on that finds it so; what
            # it lets in meanwhile, the clear drops.
            found_on = self._options(1) == 0
            library.clear_buffer()
        start = tick()
        switched = self._options(1) == 1
        if switched:
            _process_switch_on = start
        self.switched_on = switched and not found_on
        # Times count from this process's switch-on when it switched capture on,
        # also when a clear took it over from another consumer.
        self._clock = "switch_on" if switched else "monitor_start"
        # Timestamps come relative to this process's last switch-on (the raw
        # tick if there was none); times count from this capture's start.
        base = _process_switch_on if _process_switch_on is not None else 0
        self._offset = (base - start) & 0xFFFFFFFF
        self.started = True
        try:
            self._probe()
        except BaseException:
            self.stop()
            raise
        return self

    def _probe(self) -> None:
        assert self._library is not None
        self._length.value = _UNANSWERED
        record = self._take_one()
        if record is None and self._length.value == _UNANSWERED:
            raise LibraryError(not_answering_report(self._library.path))
        if record is not None:
            self._waiting.appendleft(record)

    def stop(self) -> None:
        """Switches capture off if this capture switched it on. Records still
        waiting stay in the ring for the next consumer."""
        if self.started and self.switched_on:
            self._options(0)
        self.switched_on = False
        self.started = False

    def __enter__(self) -> "Capture":
        return self.start()

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.stop()

    def take(self) -> Optional[Record]:
        """The oldest waiting record (or overflow marker, or note of the DAQ
        decoder), or None when the ring is empty."""
        if self._waiting:
            return self._waiting.popleft()
        if not self.started:
            raise RuntimeError("take() needs a started capture: use `with Capture() as cap`")
        return self._take_one()

    def _take_one(self) -> Optional[Record]:
        assert self._library is not None
        result = self._library.take(*self._arguments)
        if result == 0:
            return None
        self._seq += 1
        time_ms = (self._timestamp.value + self._offset) & 0xFFFFFFFF
        if time_ms & 0x80000000:
            time_ms -= 0x100000000
        clock = self._clock
        if result < 0:
            return make_record(self._seq, time_ms, None, b"", 0, True, *_MARKER_FIELDS, clock)
        length = self._length.value
        payload = self._buffer[: length if length <= MAX_STORED else MAX_STORED]
        traffic_type = self._type.value
        decoder = self._decoder
        if traffic_type == 0 and payload and payload[0] < 0xFC:
            # DAQ, by far the most frequent: decoded in place. Skipping the
            # pairing changes none of it: a command's time runs out at the
            # next record it looks at just as well.
            record = make_record(
                self._seq, time_ms, 0, payload, length, False, "DAQ", None, payload[0], None, None, None, clock,
                None, None, None, decoder.decode_daq(payload),
            )
        else:
            (kind, name, pid, counter, code, text), daq, symbol = decoder.decode(traffic_type, payload)
            answers = latency = None
            if kind in _PAIRED_KINDS:
                answers, latency, _ = self._watch.observe(time_ms, traffic_type, kind, name, counter, code, self._seq)
            record = make_record(
                self._seq, time_ms, traffic_type, payload, length, False, kind, name, pid, counter, code, text, clock,
                answers, latency, None, daq, symbol,
            )
        notes = decoder.notes
        if not notes:
            return record
        self._waiting.extend(note_record(time_ms, note, clock) for note in notes[1:])
        self._waiting.append(record)
        return note_record(time_ms, notes[0], clock)

    def records(self, timeout: Optional[float] = None) -> Iterator[Record]:
        """Records as they come, oldest first. On an empty ring it naps
        briefly (a little longer each time, up to a millisecond); it ends once
        no record has come for `timeout` seconds (never with None)."""
        idle_since: Optional[float] = None
        naps = 0
        while True:
            record = self.take()
            if record is not None:
                idle_since = None
                naps = 0
                yield record
                continue
            now = time.monotonic()
            if idle_since is None:
                idle_since = now
            elif timeout is not None and now - idle_since >= timeout:
                return
            time.sleep(min(0.00002 * (1 << min(naps, 6)), 0.001))
            naps += 1
