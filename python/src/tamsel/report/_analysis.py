"""What a report shows, gathered in one pass over a capture's records: counts
per direction and kind, the times of every record and event, each command's
figures as tamsel-monitor's --stats counts them, the errors, DAQ and STIM
packets and lists, and the signals' values.

Times are the records' own, in milliseconds on the capture's clock.
"""

from __future__ import annotations

import re
from array import array
from collections import OrderedDict
from typing import Dict, Iterable, List, Optional, Tuple

from .._daq import Signal
from .._record import Record

# Traffic types 0..4 and "other", and the order the monitor's summary line
# counts them in.
SOURCE_LABELS = ("XCP S->M", "XCP M->S", "comment", "CCP M->S", "CCP S->M", "other")
SUMMARY_ORDER = (1, 0, 3, 4, 2, 5)
SUMMARY_NAMES = ("XCP M->S", "XCP S->M", "CCP M->S", "CCP S->M", "comments", "other")
_OTHER = 5

# --stats' rows of packets: XCP DAQ, XCP STIM, CCP DAQ, each by identifier.
PACKET_LABELS = ("XCP DAQ pid", "XCP STIM pid", "CCP DAQ odt")
MOST_MOMENTS = 1000
"""--stats lists this many overloads, terminations and overflow runs."""

_PAIRED_KINDS = frozenset(("CMD", "RES", "ERR", "CRM", "EV"))
_TIMEOUT_RECORD = re.compile(r"\(record (\d+)\)$")


class _Waiting:
    """The commands still waiting for their answer, by the capture's own
    pairing: an answer takes the command it names (the oldest of its name,
    or of its counter for CCP), a TIMEOUT row the command it reports. Which
    commands were sent while another waited ("overlapped", as --stats counts
    them) follows, and no timeout needs to be known."""

    def __init__(self) -> None:
        self._by_protocol: Dict[int, "OrderedDict[int, Tuple[Optional[str], Optional[int]]]"] = {
            1: OrderedDict(), 3: OrderedDict()}
        self._sequence = 0

    def sent(self, traffic_type: int, seq: Optional[int], name: Optional[str], counter: Optional[int]) -> bool:
        waiting = self._by_protocol[traffic_type]
        overlapped = bool(waiting)
        self._sequence += 1
        waiting[seq if seq is not None else -self._sequence] = (name, counter)
        return overlapped

    def answered(self, traffic_type: int, counter: Optional[int]) -> None:
        waiting = self._by_protocol[1 if traffic_type == 0 else 3]
        for key, (_, its_counter) in waiting.items():
            if traffic_type == 0 or its_counter == counter:
                del waiting[key]
                return

    def timed_out(self, traffic_type: Optional[int], name: Optional[str], text: str) -> None:
        waiting = self._by_protocol.get(traffic_type if traffic_type in (1, 3) else 1)
        if not waiting:
            return
        found = _TIMEOUT_RECORD.search(text)
        if found and int(found.group(1)) in waiting:
            del waiting[int(found.group(1))]
            return
        for key, (its_name, _) in waiting.items():
            if its_name == name:
                del waiting[key]
                return


def protocol_of(traffic_type: Optional[int]) -> str:
    return "CCP" if traffic_type in (3, 4) else "XCP"


def percentile(latencies: Dict[int, int], total: int, share: float) -> int:
    """The smallest latency that `share` of the answers do not exceed (nearest rank)."""
    rank = int(share * total + 0.999999) or 1
    seen = 0
    for ms in sorted(latencies):
        seen += latencies[ms]
        if seen >= rank:
            return ms
    return max(latencies)


class CommandFigures:
    """One command's row of --stats, and when each answer came."""

    __slots__ = ("sent", "overlapped", "unanswered", "errors", "latencies", "answer_ms", "answer_latency", "sent_ms")

    def __init__(self) -> None:
        self.sent = 0
        self.overlapped = 0
        self.unanswered = 0
        self.errors: Dict[str, int] = {}
        self.latencies: Dict[int, int] = {}
        self.answer_ms = array("q")
        self.answer_latency = array("q")
        self.sent_ms = array("q")

    @property
    def answers(self) -> int:
        return sum(self.latencies.values())

    def quantiles(self) -> Optional[Tuple[int, int, int]]:
        """(p50, p99, max) of the answers' latencies; None without one."""
        total = self.answers
        if total == 0:
            return None
        return (
            percentile(self.latencies, total, 0.50),
            percentile(self.latencies, total, 0.99),
            max(self.latencies),
        )


class ErrorFigures:
    """One error code of one protocol: how often, after which commands, when."""

    __slots__ = ("code", "count", "after", "times")

    def __init__(self, code: Optional[int]) -> None:
        self.code = code
        self.count = 0
        self.after: Dict[str, int] = {}
        self.times: List[Tuple[int, str]] = []


class PacketFigures:
    __slots__ = ("count", "first", "last", "times")

    def __init__(self, first: int) -> None:
        self.count = 0
        self.first = first
        self.last = first
        self.times = array("q")


class DaqListFigures:
    """One DAQ list as the decoder named its packets (daq_list, odt, daq_fault)."""

    __slots__ = ("packets", "cycles", "cycle_ms", "incomplete_ms", "overload_ms", "faults", "first", "last",
                 "_marked")

    def __init__(self, first: int) -> None:
        self.packets = 0
        self.cycles = 0
        self.cycle_ms = array("q")
        self.incomplete_ms = array("q")
        self.overload_ms = array("q")
        self.faults: Dict[str, int] = {}
        self.first = first
        self.last = first
        self._marked = -1

    def add(self, time_ms: int, odt: Optional[int], fault: Optional[str]) -> None:
        self.packets += 1
        self.last = time_ms
        # A cycle that misses an ODT is incomplete once, whether the miss shows
        # within it or at the next cycle's ODT 0.
        missed = fault is not None and "expected ODT" in fault
        if odt == 0:
            if missed and self.cycles > 0:
                self._mark(self.cycles - 1, time_ms)
            self.cycles += 1
            self.cycle_ms.append(time_ms)
        elif missed and self.cycles > 0:
            self._mark(self.cycles - 1, time_ms)
        if fault is not None:
            if "overload" in fault:
                self.overload_ms.append(time_ms)
            for part in fault.split("; "):
                kind = part.split(" (")[0] if part.startswith(("shorter", "longer")) else part
                if kind.startswith("expected ODT"):
                    kind = "ODT out of order"
                elif kind.startswith("timestamp went back"):
                    kind = "timestamp went back"
                self.faults[kind] = self.faults.get(kind, 0) + 1

    def _mark(self, cycle: int, time_ms: int) -> None:
        if cycle != self._marked:
            self._marked = cycle
            self.incomplete_ms.append(time_ms)


class SignalSeries:
    """One measured quantity's values over time."""

    __slots__ = ("label", "unit", "times", "values", "texts")

    def __init__(self, label: str, unit: Optional[str]) -> None:
        self.label = label
        self.unit = unit
        self.times = array("q")
        self.values = array("d")
        self.texts: Optional[Dict[int, str]] = None  # index -> verbal value


def signal_label(signal: Signal) -> str:
    """The A2L's name, or the entry's address (and bit) where none names it."""
    if signal.name:
        return signal.name
    label = f"0x{signal.address:08X}"
    if signal.extension:
        label += f" ext {signal.extension}"
    if signal.bit is not None:
        label += f" bit {signal.bit}"
    return label


class Analysis:
    """Everything the report shows, from the records given to `add` in order."""

    def __init__(self) -> None:
        self._first: float = float("inf")
        self._last: float = float("-inf")
        self.clock = "switch_on"
        self.records = 0
        self.payload_bytes = 0
        self.by_source: List[int] = [0] * 6
        self._kinds: List[Dict[str, int]] = [{} for _ in range(6)]
        self.times_by_source = [array("q") for _ in range(6)]
        self.overflow_ms = array("q")
        self.overloads_ms = array("q")
        self.terminations_ms = array("q")
        self.moments: List[Tuple[int, str]] = []
        self.moments_left_out = 0
        self.timeouts: List[Tuple[int, str, str]] = []  # time, "XCP GET_STATUS", text
        self.comments: List[Tuple[int, str]] = []
        self.notes: List[Tuple[int, str, str]] = []  # rows of other kinds: time, kind, text
        self.commands: Dict[str, CommandFigures] = {}
        self.errors: Dict[Tuple[str, str], ErrorFigures] = {}
        self.error_count = 0
        self.packets: Dict[Tuple[int, int], PacketFigures] = {}
        self._packets_by_pid: List[Dict[Optional[int], PacketFigures]] = [{}, {}, {}]
        self.daq_lists: Dict[Tuple[str, str, int], DaqListFigures] = {}
        self.signals: Dict[str, SignalSeries] = {}
        self._labels: Dict[Tuple[int, int, Optional[int]], str] = {}  # an unnamed entry's, by its place
        self.slowest: List[Tuple[int, int, int, str]] = []  # latency, answer time, sent time, command
        self._waiting = _Waiting()

    @property
    def first_ms(self) -> Optional[int]:
        """The earliest record's time; None for a capture without one."""
        return int(self._first) if self.records or self._first != float("inf") else None

    @property
    def last_ms(self) -> Optional[int]:
        return int(self._last) if self._last != float("-inf") else None

    @property
    def span_ms(self) -> int:
        return 0 if self.first_ms is None or self.last_ms is None else self.last_ms - self.first_ms

    def add_all(self, records: Iterable[Record]) -> "Analysis":
        add = self.add
        for record in records:
            add(record)
        return self

    def _figures(self, key: str) -> CommandFigures:
        figures = self.commands.get(key)
        if figures is None:
            figures = self.commands[key] = CommandFigures()
        return figures

    def _moment(self, time_ms: int, what: str) -> None:
        if len(self.moments) < MOST_MOMENTS:
            self.moments.append((time_ms, what))
        else:
            self.moments_left_out += 1

    def add(self, record: Record) -> None:
        # Called for every record of the capture: kept to plain steps.
        time_ms = record.time_ms
        if time_ms > self._last:
            self._last = time_ms
            if self._first > time_ms:
                self._first = time_ms
                self.clock = record.clock
        elif time_ms < self._first:
            self._first = time_ms
        kind = record.kind
        if record.overflow:
            self.overflow_ms.append(time_ms)
            self._moment(time_ms, "overflow run")
            return
        traffic_type = record.type
        if kind == "TIMEOUT":
            key = f"{protocol_of(traffic_type)} {record.name}"
            self._figures(key).unanswered += 1
            self.timeouts.append((time_ms, key, record.text or ""))
            self._waiting.timed_out(traffic_type, record.name, record.text or "")
            return
        if traffic_type is None or record.seq is None:
            self.notes.append((time_ms, kind, record.text or ""))
            return
        source = traffic_type if traffic_type < 5 else _OTHER
        self.records += 1
        self.payload_bytes += record.length
        self.by_source[source] += 1
        kinds = self._kinds[source]
        kinds[kind] = kinds.get(kind, 0) + 1
        self.times_by_source[source].append(time_ms)
        if kind == "DAQ" or kind == "STIM":
            self._packet(record, time_ms, traffic_type)
            return
        if kind == "COMMENT":
            self.comments.append((time_ms, record.text or ""))
            return
        if kind in _PAIRED_KINDS:
            self._paired(record, time_ms, traffic_type, kind)

    @property
    def by_source_kind(self) -> Dict[Tuple[int, str], int]:
        """Records by (traffic type, or 5 for the others) and kind."""
        return {(source, kind): count for source, kinds in enumerate(self._kinds) for kind, count in kinds.items()}

    def _packet(self, record: Record, time_ms: int, traffic_type: int) -> None:
        which = 2 if traffic_type == 4 else 1 if record.kind == "STIM" else 0
        pid = record.pid
        by_pid = self._packets_by_pid[which]
        figures = by_pid.get(pid)
        if figures is None:
            figures = by_pid[pid] = self.packets[(which, pid if pid is not None else -1)] = PacketFigures(time_ms)
        figures.count += 1
        figures.last = time_ms
        figures.times.append(time_ms)
        daq_list = record.daq_list
        if daq_list is not None:
            list_key = ("CCP" if traffic_type == 4 else "XCP", record.kind, daq_list)
            figures_of_list = self.daq_lists.get(list_key)
            if figures_of_list is None:
                figures_of_list = self.daq_lists[list_key] = DaqListFigures(time_ms)
            figures_of_list.add(time_ms, record.odt, record.daq_fault)
        signals = record.signals
        if signals:
            series_of = self.signals
            labels = self._labels
            for signal in signals:
                value = signal.value
                if value is None:
                    continue  # not reached, or too large for a number
                label = signal.name
                if not label:
                    place = (signal.address, signal.extension, signal.bit)
                    label = labels.get(place)
                    if label is None:
                        label = labels[place] = signal_label(signal)
                series = series_of.get(label)
                if series is None:
                    series = series_of[label] = SignalSeries(label, signal.unit)
                text = signal.text
                if text is not None:
                    if series.texts is None:
                        series.texts = {}
                    series.texts[len(series.values)] = text
                series.times.append(time_ms)
                series.values.append(value)

    def _paired(self, record: Record, time_ms: int, traffic_type: int, kind: str) -> None:
        protocol = protocol_of(traffic_type)
        if kind == "CMD":
            figures = self._figures(f"{protocol} {record.name}")
            figures.sent += 1
            figures.sent_ms.append(time_ms)
            if traffic_type in (1, 3) and self._waiting.sent(traffic_type, record.seq, record.name, record.counter):
                figures.overlapped += 1
            return
        if kind == "EV":
            if traffic_type == 0 and record.name in ("EV_DAQ_OVERLOAD", "EV_SESSION_TERMINATED"):
                if record.name == "EV_DAQ_OVERLOAD":
                    self.overloads_ms.append(time_ms)
                else:
                    self.terminations_ms.append(time_ms)
                self._moment(time_ms, record.name)
            return
        answer = kind in ("RES", "ERR") if traffic_type == 0 else kind == "CRM" and record.counter is not None
        if answer:
            self._waiting.answered(traffic_type, record.counter)
        error = kind == "ERR" or (kind == "CRM" and record.code != 0)
        if error:
            self.error_count += 1
            error_key = (protocol, record.name or "(no code)")
            found = self.errors.get(error_key)
            if found is None:
                found = self.errors[error_key] = ErrorFigures(record.code)
            found.count += 1
            after = record.answers or "(no command seen)"
            found.after[after] = found.after.get(after, 0) + 1
            found.times.append((time_ms, after))
        if not record.answers:
            return
        figures = self._figures(f"{protocol} {record.answers}")
        if error:
            name = record.name or "(no code)"
            figures.errors[name] = figures.errors.get(name, 0) + 1
        latency = record.latency_ms
        if latency is not None:
            figures.latencies[latency] = figures.latencies.get(latency, 0) + 1
            figures.answer_ms.append(time_ms)
            figures.answer_latency.append(latency)
            self._note_slow(latency, time_ms, f"{protocol} {record.answers}")

    SLOWEST = 20

    def _note_slow(self, latency: int, time_ms: int, command: str) -> None:
        slowest = self.slowest
        if len(slowest) >= self.SLOWEST and latency <= slowest[-1][0]:
            return
        slowest.append((latency, time_ms, time_ms - latency, command))
        slowest.sort(key=lambda entry: (-entry[0], entry[1]))
        del slowest[self.SLOWEST :]
