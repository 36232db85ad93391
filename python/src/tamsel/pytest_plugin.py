"""A pytest plugin: the CCP and XCP traffic of one test, shown when it fails.

A test that takes the fixture `tamsel_capture` has capture switched on for it
(commands, DAQ and STIM) and its records drained while it runs. When the test
fails, its report carries the decoded traffic, one line per record as
tamsel-monitor writes them, each answer with its command and latency. With
``--tamsel-jsonl=DIR`` every such test leaves DIR/<test>.jsonl, one record
per line as the monitor's jsonl writes it.

The plugin is loaded by pytest in every run where the package is installed;
it loads the library only for a test that asks for the fixture.
"""

from __future__ import annotations

import os
import re
import threading
import time
from typing import Any, Callable, Generator, List

import pytest

from ._capture import Capture
from ._record import Record

SECTION = "tamsel traffic"

_CAPTURE_KEY = pytest.StashKey["TestCapture"]()


class TestCapture:
    """The fixture's object: the records of the test so far, drained by a
    thread of its own so that a test that logs more than the ring holds
    loses nothing."""

    __test__ = False  # not a test class, whatever its name

    def __init__(self, capture: Capture) -> None:
        self._capture = capture
        self._records: List[Record] = []
        self._taking = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._drain, name="tamsel-capture", daemon=True)
        self._found_on = False

    def _start(self) -> None:
        self._capture.start()
        self._found_on = not self._capture.switched_on
        self._thread.start()

    def _drain(self) -> None:
        while not self._stop.is_set():
            if not self._take_waiting():
                self._stop.wait(0.001)

    def _take_waiting(self) -> bool:
        """Takes what waits in the ring; False when there was nothing."""
        taken = False
        with self._taking:
            while True:
                record = self._capture.take()
                if record is None:
                    return taken
                self._records.append(record)
                taken = True

    def _finish(self) -> None:
        self._stop.set()
        self._thread.join()
        self._take_waiting()
        self._capture.stop()

    @property
    def records(self) -> List[Record]:
        """Every record taken since the test started, those still waiting in
        the ring at this moment included."""
        if self._capture.started:
            self._take_waiting()
        return list(self._records)

    def lines(self) -> List[str]:
        """The records as tamsel-monitor's text lines."""
        return [record.line() for record in self.records]

    def wait_for(self, match: Callable[[Record], bool], timeout: float = 10.0) -> Record:
        """The first record of the test for which `match` is true, waiting up
        to `timeout` seconds for it to come. Raises AssertionError if none does."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            records = self.records
            for record in records[seen:]:
                if match(record):
                    return record
            seen = len(records)
            if time.monotonic() >= deadline:
                raise AssertionError(f"no such record within {timeout} s; {seen} records came")
            time.sleep(0.002)

    def report_text(self) -> str:
        records = self.records
        head = f"{len(records)} records taken during the test"
        if self._found_on and records:
            head += " (capture was on already: another consumer may have taken some)"
        return "\n".join([head] + [record.line() for record in records])


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tamsel", "Tamsel capture of CCP and XCP traffic")
    group.addoption(
        "--tamsel-jsonl",
        metavar="DIR",
        default=None,
        help="keep the traffic of each test that uses tamsel_capture in DIR/<test>.jsonl",
    )


def _jsonl_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid).strip("_") + ".jsonl"


@pytest.fixture
def tamsel_capture(request: pytest.FixtureRequest) -> Generator[TestCapture, None, None]:
    """Capture switched on for this test: commands, DAQ and STIM. The records
    are in `.records`; `.wait_for(match)` waits for one. When the test fails
    they are shown in its report."""
    capture = TestCapture(Capture(commands=True, daq=True, stim=True))
    capture._start()
    request.node.stash[_CAPTURE_KEY] = capture
    try:
        yield capture
    finally:
        capture._finish()
        directory = request.config.getoption("--tamsel-jsonl")
        if directory:
            os.makedirs(directory, exist_ok=True)
            path = os.path.join(directory, _jsonl_name(request.node.nodeid))
            with open(path, "w", encoding="utf-8") as out:
                for record in capture.records:
                    out.write(record.to_json() + "\n")


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]  # pluggy's decorator is untyped
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    capture = item.stash.get(_CAPTURE_KEY, None)
    if capture is not None and report.failed:
        report.sections.append((SECTION, capture.report_text()))
    if call.when == "teardown" and capture is not None:
        del item.stash[_CAPTURE_KEY]
