"""Which command each answer answers, how long it took, and which commands got
no answer: the monitor's rules, applied to records in the order they were
taken.

A record says nothing of the session it belongs to, and several masters may
log into one capture at once, so any number of commands can be waiting:

- a CCP command return message carries its command's counter: it answers the
  oldest waiting CCP command with that counter;
- an XCP RES or ERR carries nothing of its command: it answers the oldest
  waiting XCP command, first in, first out;
- an answer that finds no command waiting names the last command sent (for
  CCP, the last with its counter);
- a command is unanswered once its timeout has passed on the records' clock;
  an XCP EV_CMD_PENDING restarts the time of every waiting XCP command, since
  it does not say whose command the slave is busy with; at most 256 commands
  of a protocol wait (answered ones do not count), and a 257th pushes the
  oldest out.
"""

from __future__ import annotations

from collections import deque
from typing import Callable, Deque, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple

from ._record import Record, make_record, with_pairing

DEFAULT_TIMEOUT_MS = 2000
MOST_WAITING = 256
"""Commands of one protocol that can wait at once (answered ones do not
count); the oldest makes room."""

_XCP_FROM_SLAVE, _XCP_FROM_MASTER, _CCP_FROM_MASTER, _CCP_FROM_SLAVE = 0, 1, 3, 4
_EV_CMD_PENDING = 0x05


class Unanswered(NamedTuple):
    """A command that got no answer in time."""

    type: int
    """The command's traffic type: 1 (XCP) or 3 (CCP)."""
    name: Optional[str]
    counter: Optional[int]
    seq: Optional[int]
    """The command record's seq."""
    sent_ms: int
    at_ms: int
    """When it was found unanswered: its deadline, or the time of the command
    that pushed it out."""
    displaced: bool
    """True when MOST_WAITING later commands came while it waited."""
    timeout_ms: int

    def reason(self) -> str:
        """Why, as the monitor's TIMEOUT row says it."""
        if self.displaced:
            return f"no answer before {MOST_WAITING} later commands"
        return f"no answer within {self.timeout_ms} ms"

    def record(self, clock: str) -> Record:
        """The monitor's TIMEOUT row for it."""
        return make_record(
            None,
            self.at_ms,
            self.type,
            b"",
            0,
            False,
            "TIMEOUT",
            self.name,
            None,
            self.counter,
            None,
            f"{self.reason()} (record {self.seq})",
            clock,
            None,
            self.at_ms - self.sent_ms,
        )


class _Waiting:
    __slots__ = ("live", "name", "counter", "seq", "sent", "deadline")

    def __init__(self, name: Optional[str], counter: Optional[int], seq: Optional[int], sent: int, deadline: int):
        self.live = True
        self.name = name
        self.counter = counter
        self.seq = seq
        self.sent = sent
        self.deadline = deadline


class _WaitingCommands:
    """One protocol's waiting commands, oldest first. An answered one stays in
    its place until the ones before it are gone (a CCP answer may skip older
    commands), but no longer counts towards MOST_WAITING, as in the monitor;
    the answered ones are dropped from among the others once they are as
    many as those that wait, so that the list stays bounded."""

    def __init__(self) -> None:
        self.slots: Deque[_Waiting] = deque()
        self.live = 0

    def oldest(self) -> Optional[_Waiting]:
        slots = self.slots
        while slots and not slots[0].live:
            slots.popleft()
        return slots[0] if slots else None

    def oldest_with_counter(self, counter: int) -> Optional[_Waiting]:
        for waiting in self.slots:
            if waiting.live and waiting.counter == counter:
                return waiting
        return None

    def remove(self, waiting: _Waiting) -> None:
        waiting.live = False
        self.live -= 1
        self.oldest()
        if len(self.slots) > 2 * MOST_WAITING:
            self.slots = deque(slot for slot in self.slots if slot.live)


class AnswerWatch:
    """Pairs answers with commands as tamsel-monitor does, record by record.

    `observe()` takes each record's time and decoded fields in the order
    taken; before it, `expire_before()` finds the commands whose time ran out
    (observe() does so too). Times are milliseconds on one clock.
    """

    def __init__(self, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        if isinstance(timeout_ms, bool) or not isinstance(timeout_ms, int) or timeout_ms < 0:
            raise ValueError(f"timeout_ms must be a whole number of milliseconds, 0 or more, not {timeout_ms!r}")
        self.timeout_ms = timeout_ms
        self._xcp = _WaitingCommands()
        self._ccp = _WaitingCommands()
        self._last_xcp: Tuple[Optional[str], Optional[int]] = (None, None)
        self._last_ccp: Dict[int, Tuple[Optional[str], Optional[int]]] = {}

    def waiting(self) -> int:
        """How many commands wait for their answer."""
        return self._xcp.live + self._ccp.live

    def expire_before(self, now_ms: int) -> List[Unanswered]:
        """The commands whose deadline lies before `now_ms`, in time order."""
        due: List[Unanswered] = []
        if self._xcp.live or self._ccp.live:
            for traffic_type, commands in ((_XCP_FROM_MASTER, self._xcp), (_CCP_FROM_MASTER, self._ccp)):
                # Deadlines grow with the order sent (a restart moves them all
                # alike), so the oldest is the first to run out.
                oldest = commands.oldest()
                while oldest is not None and now_ms - oldest.deadline > 0:
                    due.append(self._report(traffic_type, commands, oldest, oldest.deadline, False))
                    oldest = commands.oldest()
            if len(due) > 1:
                due.sort(key=lambda command: command.at_ms)  # stable: XCP first at the same time
        return due

    def _report(
        self, traffic_type: int, commands: _WaitingCommands, waiting: _Waiting, at_ms: int, displaced: bool
    ) -> Unanswered:
        commands.remove(waiting)
        return Unanswered(
            traffic_type, waiting.name, waiting.counter, waiting.seq, waiting.sent, at_ms, displaced, self.timeout_ms
        )

    def observe(
        self,
        time_ms: int,
        traffic_type: Optional[int],
        kind: str,
        name: Optional[str],
        counter: Optional[int],
        code: Optional[int],
        seq: Optional[int],
        due: Optional[List[Unanswered]] = None,
    ) -> Tuple[Optional[str], Optional[int], bool]:
        """(answers, latency_ms, overlapped) for one record. Commands found
        unanswered on the way are appended to `due`, in time order."""
        expired = self.expire_before(time_ms)
        answers: Optional[str] = None
        latency: Optional[int] = None
        overlapped = False
        if kind == "CMD" and traffic_type in (_XCP_FROM_MASTER, _CCP_FROM_MASTER):
            overlapped = self._sent(traffic_type, name, counter, seq, time_ms, expired)
        elif traffic_type == _XCP_FROM_SLAVE and kind in ("RES", "ERR"):
            answers, latency = self._answered(self._xcp, self._xcp.oldest(), self._last_xcp, time_ms)
        elif traffic_type == _CCP_FROM_SLAVE and kind == "CRM" and counter is not None:
            last = self._last_ccp.get(counter & 0xFF, (None, None))
            answers, latency = self._answered(self._ccp, self._ccp.oldest_with_counter(counter), last, time_ms)
        elif traffic_type == _XCP_FROM_SLAVE and kind == "EV" and code == _EV_CMD_PENDING:
            for waiting in self._xcp.slots:
                if waiting.live:
                    waiting.deadline = time_ms + self.timeout_ms
        if due is not None and expired:
            if len(expired) > 1:
                expired.sort(key=lambda command: command.at_ms)
            due.extend(expired)
        return answers, latency, overlapped

    def _sent(
        self,
        traffic_type: int,
        name: Optional[str],
        counter: Optional[int],
        seq: Optional[int],
        time_ms: int,
        due: List[Unanswered],
    ) -> bool:
        commands = self._xcp if traffic_type == _XCP_FROM_MASTER else self._ccp
        overlapped = commands.live != 0
        oldest = commands.oldest()
        if oldest is not None and commands.live == MOST_WAITING:
            due.append(self._report(traffic_type, commands, oldest, time_ms, True))
        commands.slots.append(_Waiting(name, counter, seq, time_ms, time_ms + self.timeout_ms))
        commands.live += 1
        if traffic_type == _XCP_FROM_MASTER:
            self._last_xcp = (name, time_ms)
        elif counter is not None:
            self._last_ccp[counter & 0xFF] = (name, time_ms)
        return overlapped

    @staticmethod
    def _answered(
        commands: _WaitingCommands,
        waiting: Optional[_Waiting],
        last: Tuple[Optional[str], Optional[int]],
        time_ms: int,
    ) -> Tuple[Optional[str], Optional[int]]:
        if waiting is not None:
            commands.remove(waiting)
            return waiting.name, time_ms - waiting.sent
        name, sent = last
        return name, (time_ms - sent if sent is not None else None)


_PAIRED_KINDS = frozenset(("CMD", "RES", "ERR", "CRM", "EV"))


def pair(
    records: Iterable[Record], timeout_ms: int = DEFAULT_TIMEOUT_MS, end_ms: Optional[int] = None
) -> Iterator[Record]:
    """The records, in their order, each answer with the command it answers
    and its latency, and a TIMEOUT record for each command that went
    unanswered, where the monitor places it: before the first record past its
    deadline. TIMEOUT records among the input are left out (these are made
    afresh). With `end_ms`, the time the capture stopped, the commands whose
    deadline lay before it come last; without, a command still waiting after
    the last record is not reported, since nothing says how long the capture
    went on."""
    return paired(records, timeout_ms, lambda: end_ms)


def paired(
    records: Iterable[Record], timeout_ms: int, end_of: Callable[[], Optional[int]]
) -> Iterator[Record]:
    """pair(), with the time the capture stopped asked of `end_of` once the
    last record has passed (a file says it at its end)."""
    watch = AnswerWatch(timeout_ms)
    due: List[Unanswered] = []
    clock = "switch_on"
    for record in records:
        clock = record.clock
        kind = record.kind
        if kind == "TIMEOUT":
            continue
        if kind in _PAIRED_KINDS:
            answers, latency, _ = watch.observe(
                record.time_ms, record.type, kind, record.name, record.counter, record.code, record.seq, due
            )
            if due:
                for command in due:
                    yield command.record(clock)
                due.clear()
            if kind in ("RES", "ERR", "CRM") and (answers, latency) != (record.answers, record.latency_ms):
                record = with_pairing(record, answers, latency)
            yield record
            continue
        if watch.waiting():
            for command in watch.expire_before(record.time_ms):
                yield command.record(clock)
        yield record
    end_ms = end_of()
    if end_ms is not None:
        for command in watch.expire_before(end_ms):
            yield command.record(clock)
