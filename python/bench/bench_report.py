#!/usr/bin/env python3
"""How fast tamsel-report makes a report of a large capture, and how large
the page is: a session of a million records (by default) logged through the
library while tamsel-monitor writes it as jsonl and as pcapng, its times then
spread over five minutes as a real session's are (logged here, it takes a
second or two), each made into a report by `python3 -m tamsel report` as a
user runs it; and the jsonl again with the DAQ fields a decoding monitor adds
to every DAQ row (three signals each).

    TAMSEL_LIBRARY=build/python/lib/libtamsel-test.so.0 \\
    TAMSEL_TEST_BIN=build/python/test-bin PYTHONPATH=python/src \\
    python3 python/bench/bench_report.py [--records N]

It clears and fills the capture area of the library it loads: give it a test
copy. Targets: a report of 1 M records in under 10 s, in a page under 10 MB.
It prints figures; it never fails on them.
"""

from __future__ import annotations

import argparse
import json
import os
import struct
import select
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Tuple

import tamsel

T = tamsel.TrafficType
Packet = Tuple[int, bytes]
TOOL_TIMEOUT = 300.0


def session(records: int) -> List[Packet]:
    """A measurement as it looks on the wire: mostly DAQ of three lists
    (ODTs of 8 to 24 bytes), STIM, a command and its answer every few dozen
    packets, now and then an error, an event, a comment; CCP beside it."""
    packets: List[Packet] = []
    append = packets.append
    n = 0
    while len(packets) < records:
        n += 1
        for pid in range(3):
            append((T.XcpFromSlave, bytes([pid]) + n.to_bytes(4, "little") + bytes(3 + 8 * pid)))
        if n % 5 == 0:
            append((T.XcpFromMaster, bytes([1]) + bytes(4)))  # STIM
        if n % 8 == 0:
            append((T.XcpFromMaster, bytes([0xF5, 4])))  # UPLOAD
            append((T.XcpFromSlave, bytes([0xFF]) + n.to_bytes(4, "little")))
        if n % 16 == 0:
            append((T.CcpFromMaster, bytes([0x0F, n & 0xFF, 4, 0, 0, 0, 0, 0])))  # UPLOAD
            append((T.CcpFromSlave, bytes([0xFF, 0, n & 0xFF, 1, 2, 3, 4, 0])))
            append((T.CcpFromSlave, bytes([0x10, 1, 2, 3, 4, 5, 6, 7])))  # DAQ
        if n % 500 == 0:
            append((T.XcpFromMaster, bytes([0xF0, 2, 0x12, 0x34])))  # DOWNLOAD, refused
            append((T.XcpFromSlave, bytes([0xFE, 0x25])))
        if n % 2000 == 0:
            append((T.XcpFromSlave, bytes([0xFD, 0x06])))  # EV_DAQ_OVERLOAD
            append((T.Comment, f"phase {n // 2000}".encode() + b"\x00"))
    return packets[:records]


def capture(packets: List[Packet], path: Path, output_format: str) -> float:
    """Logs the packets with the monitor writing them to `path`; seconds taken."""
    monitor = subprocess.Popen(
        [os.path.join(os.environ["TAMSEL_TEST_BIN"], "tamsel-monitor"), "--all", "--clear", "--quiet",
         "--format", output_format, "-o", str(path)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert monitor.stderr is not None
    said = b""
    while b"capture on" not in said:
        ready, _, _ = select.select([monitor.stderr], [], [], TOOL_TIMEOUT)
        chunk = os.read(monitor.stderr.fileno(), 4096) if ready else b""
        if not chunk:
            raise SystemExit(f"tamsel-monitor did not start: {said.decode(errors='replace')}")
        said += chunk
    start = time.perf_counter()
    log = tamsel.log
    for kind, payload in packets:
        while not log(kind, payload):  # the ring is full: the monitor drains it
            time.sleep(0.0001)
    monitor.send_signal(signal.SIGTERM)
    _, rest = monitor.communicate(timeout=TOOL_TIMEOUT)
    if monitor.returncode != 0:
        raise SystemExit(f"tamsel-monitor failed: {(said + rest).decode(errors='replace')}")
    return time.perf_counter() - start


def spread_jsonl(source: Path, target: Path, seconds: float, daq_fields: bool) -> None:
    """The rows with their times spread over `seconds`; with `daq_fields`, as
    a monitor that decodes DAQ writes them: every DAQ row with its list, ODT,
    timestamp and three signals."""
    rows = source.read_text(encoding="utf-8").split("\n")[:-1]
    step = seconds * 1000 / max(len(rows), 1)
    with open(target, "w", encoding="utf-8") as out:
        for number, line in enumerate(rows):
            row = json.loads(line)
            row["time_ms"] = int(number * step)
            if daq_fields and row["kind"] == "DAQ" and row["type"] == 0:
                raw = bytes.fromhex(row["hex"])
                counter = int.from_bytes(raw[1:5], "little")
                row.update(daq_list=row["pid"], odt=0, daq_timestamp=counter * 100, daq_time_s=counter / 10000,
                           signals=[{"name": f"Signal{row['pid']}_{i}", "address": 0x20001000 + 16 * row["pid"] + 4 * i,
                                     "extension": 0, "size": 4, "bit": None, "raw": raw[1:5].hex(),
                                     "value": (counter * (i + 1)) % 5000, "unit": ("rpm", "degC", None)[i],
                                     "text": None} for i in range(3)],
                           daq_fault=None, symbol=None)
            out.write(json.dumps(row, separators=(",", ":"), ensure_ascii=False) + "\n")


def spread_pcapng(path: Path, seconds: float) -> None:
    """The frames' times spread over `seconds`, in place."""
    data = bytearray(path.read_bytes())
    offsets = []
    offset = 0
    while offset + 12 <= len(data):
        block_type, total = struct.unpack_from("<II", data, offset)
        if block_type == 6:
            offsets.append(offset)
        offset += total
    first = struct.unpack_from("<II", data, offsets[0] + 12) if offsets else (0, 0)
    base = first[0] << 32 | first[1]
    step = seconds * 1000 / max(len(offsets), 1)
    for number, offset in enumerate(offsets):
        stamp = base + int(number * step)
        struct.pack_into("<II", data, offset + 12, stamp >> 32, stamp & 0xFFFFFFFF)
    path.write_bytes(bytes(data))


# tamsel-report's command line, saying at the end how much memory it took at
# most (its own high-water mark: getrusage() would count the bench's too,
# which it inherits across fork).
REPORT = """
import re, sys
from tamsel.report import main
status = main(sys.argv[1:])
with open("/proc/self/status") as status_file:
    print(re.search(r"VmHWM:\\s+(\\d+)", status_file.read()).group(1), file=sys.stderr)
sys.exit(status)
"""


def report(path: Path) -> Tuple[float, float, int]:
    """Seconds, peak memory (MiB) and page bytes of tamsel-report, from the
    start of its interpreter to its exit."""
    page = path.with_suffix(".html")
    start = time.perf_counter()
    run = subprocess.run([sys.executable, "-c", REPORT, str(path), "-o", str(page), "-q"],
                         capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit(f"tamsel-report failed: {run.stderr}")
    return seconds, int(run.stderr.split()[-1]) / 1024, page.stat().st_size


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--seconds", type=float, default=300.0, help="the span of the capture (default 300)")
    arguments = parser.parse_args()
    tamsel.load().clear_buffer()
    packets = session(arguments.records)
    print(f"tamsel-report of {len(packets)} records (Python {sys.version.split()[0]}, {os.cpu_count()} cores)")
    with tempfile.TemporaryDirectory(prefix="tamsel-bench-report-") as directory:
        taken = Path(directory) / "taken.jsonl"
        capture(packets, taken, "jsonl")
        files = [("jsonl", Path(directory) / "capture.jsonl"), ("pcapng", Path(directory) / "capture.pcapng"),
                 ("jsonl with DAQ fields", Path(directory) / "capture-daq.jsonl")]
        spread_jsonl(taken, files[0][1], arguments.seconds, daq_fields=False)
        capture(packets, files[1][1], "pcapng")
        spread_pcapng(files[1][1], arguments.seconds)
        spread_jsonl(taken, files[2][1], arguments.seconds, daq_fields=True)
        taken.unlink()
        for name, path in files:
            seconds, peak, size = report(path)
            records = sum(1 for _ in tamsel.read(path)) if len(packets) <= 100_000 else len(packets)
            print(f"  {name:<22} capture {path.stat().st_size / 1e6:7.1f} MB  report {seconds:6.2f} s "
                  f"({records / seconds / 1000:6.0f}k records/s)  page {size / 1e6:5.2f} MB  "
                  f"peak memory {peak:6.0f} MiB")


if __name__ == "__main__":
    main()
