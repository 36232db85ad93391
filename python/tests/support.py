"""Helpers shared by the tests: the tools of the build under test, as real
processes that the tests wait on by what they say, never by sleeps."""

from __future__ import annotations

import json
import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

import tamsel

# Generous: the machines are shared and may have two cores.
TOOL_TIMEOUT = 60.0

Packet = Tuple[int, bytes]


def tool(name: str) -> str:
    return os.path.join(os.environ["TAMSEL_TEST_BIN"], name)


class Monitor:
    """test-bin/tamsel-monitor writing to a file, started and waited for until
    it has switched capture on."""

    def __init__(self, output: Path, *arguments: str) -> None:
        self.output = output
        self.process = subprocess.Popen(
            [tool("tamsel-monitor"), "--all", "--clear", "--quiet", "-o", str(output), *arguments],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        self.said = b""
        self._wait_for(b"tamsel-monitor: capture on")

    def _wait_for(self, prefix: bytes) -> None:
        assert self.process.stderr is not None
        deadline = time.monotonic() + TOOL_TIMEOUT
        while not any(line.startswith(prefix) for line in self.said.splitlines()):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stderr], [], [], max(left, 0))
            chunk = os.read(self.process.stderr.fileno(), 65536) if ready else b""
            if not chunk:
                self.process.kill()
                raise AssertionError(f"tamsel-monitor never said {prefix!r}: {self.said.decode(errors='replace')}")
            self.said += chunk

    def stop(self) -> str:
        """SIGTERM: it takes what waits in the ring, writes it out and exits."""
        self.process.send_signal(signal.SIGTERM)
        _, rest = self.process.communicate(timeout=TOOL_TIMEOUT)
        self.said += rest
        assert self.process.returncode == 0, self.said.decode(errors="replace")
        return self.output.read_text(encoding="utf-8")


def jsonl_rows(text: str) -> List[Dict[str, Any]]:
    # Lines end in "\n" alone: splitlines() would also break at U+0085 inside a text.
    return [json.loads(line) for line in text.split("\n") if line.strip()]


PRODUCER = textwrap.dedent(
    """
    import sys, tamsel
    for line in sys.stdin:
        kind, hex_bytes = line.split()
        assert tamsel.log(int(kind), bytes.fromhex(hex_bytes))
    """
)


def produce_elsewhere(packets: Sequence[Packet]) -> None:
    """Logs the packets, in order, from a Python producer process of its own."""
    lines = "".join(f"{kind} {payload.hex()}\n" for kind, payload in packets)
    run = subprocess.run(
        [sys.executable, "-c", PRODUCER], input=lines.encode(), capture_output=True, timeout=TOOL_TIMEOUT
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")


def monitor_rows(tmp_path: Path, packets: Sequence[Packet], output_format: str = "jsonl", *arguments: str) -> str:
    """What tamsel-monitor writes for the packets when a Python producer logs
    them (with the monitor's further `arguments`)."""
    monitor = Monitor(tmp_path / f"monitor.{output_format}", "--format", output_format, *arguments)
    try:
        produce_elsewhere(packets)
    finally:
        output = monitor.stop()
    return output


def take_all(capture: tamsel.Capture, count: int, timeout: float = TOOL_TIMEOUT) -> List[tamsel.Record]:
    """`count` records from the capture, waiting for them as they come."""
    records: List[tamsel.Record] = []
    deadline = time.monotonic() + timeout
    while len(records) < count:
        record = capture.take()
        if record is not None:
            records.append(record)
        elif time.monotonic() > deadline:
            raise AssertionError(f"{len(records)} of {count} records came: {records[-3:]}")
        else:
            time.sleep(0.0005)
    return records


def area_object_name() -> str:
    """The capture area's object name in the test copy of the library."""
    data = Path(os.environ["TAMSEL_LIBRARY"]).read_bytes()
    found = re.search(rb"tamsel-[A-Za-z0-9_]+-mem-map-file", data)
    assert found, "the test copy carries no tagged area name"
    return found.group().decode()


def run_python(code: str, env: Optional[Dict[str, str]] = None, timeout: float = TOOL_TIMEOUT) -> subprocess.CompletedProcess:
    """Runs code in a Python process of its own (the library loads once per process)."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, **(env or {})},
    )
