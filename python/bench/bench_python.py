#!/usr/bin/env python3
"""How fast Python reaches Tamsel: one thread logging 64-byte packets, one
consumer taking records, beside the floor of any ctypes binding, a bare
ctypes call of a C function that does nothing.

    TAMSEL_LIBRARY=build/python/lib/libtamsel-test.so.0 \\
    TAMSEL_TEST_BIN=build/python/test-bin PYTHONPATH=python/src \\
    python3 python/bench/bench_python.py [--seconds S]

It clears and fills the capture area of the library it loads: give it a
test copy. With TAMSEL_TEST_BIN, the logging runs while tamsel-monitor drains
the ring (so packets are appended, not refused), and the consumer also runs
beside tamsel-sim --flood. It also takes DAQ packets that the package
decodes by the DAQ configuration logged before them. Targets: logging >=
500k packets/s, taking >= 300k records/s. It prints figures; it never fails
on them.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable, List, Optional, Tuple

import tamsel
import tamsel.a2l

PAYLOAD = bytes(range(64))
NOOP_SOURCE = """
unsigned char tamsel_bench_noop3(const void *a, unsigned short b, unsigned char c) { (void)a; (void)b; (void)c; return 1; }
int tamsel_bench_noop5(unsigned short a, void *b, void *c, void *d, void *e) { (void)a; (void)b; (void)c; (void)d; (void)e; return 0; }
"""


def per_second(count: int, seconds: float) -> str:
    return f"{count / seconds / 1000:8.0f}k/s  ({seconds / count * 1e9:6.0f} ns each)"


def timed_loop(call: Callable[[], object], seconds: float) -> Tuple[int, float]:
    """Calls `call` in batches of 1000 until `seconds` have passed."""
    count = 0
    start = time.perf_counter()
    end = start + seconds
    while True:
        for _ in range(1000):
            call()
        count += 1000
        now = time.perf_counter()
        if now >= end:
            return count, now - start


def build_noop() -> Optional[ctypes.CDLL]:
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    directory = tempfile.mkdtemp(prefix="tamsel-bench-")
    source = os.path.join(directory, "noop.c")
    library = os.path.join(directory, "libnoop.so")
    with open(source, "w") as out:
        out.write(NOOP_SOURCE)
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", source, "-o", library], check=True)
    return ctypes.CDLL(library)


def floor(seconds: float) -> List[str]:
    noop = build_noop()
    if noop is None:
        return ["floor: no C compiler for the no-op function; skipped"]
    noop3 = noop.tamsel_bench_noop3
    noop3.restype = ctypes.c_uint8  # called as AddXcpCommand is
    noop5 = noop.tamsel_bench_noop5
    noop5.restype = ctypes.c_int32  # called as GetXcpCommand is
    length, kind, stamp = ctypes.c_uint16(), ctypes.c_uint8(), ctypes.c_uint32()
    buffer = ctypes.create_string_buffer(65535)
    arguments = (65535, buffer, ctypes.byref(length), ctypes.byref(kind), ctypes.byref(stamp))
    three = timed_loop(lambda: noop3(PAYLOAD, 64, 0), seconds)
    five = timed_loop(lambda: noop5(*arguments), seconds)
    return [
        f"floor: ctypes call of a no-op C function, 3 arguments as log()'s   {per_second(*three)}",
        f"floor: ctypes call of a no-op C function, 5 arguments as take()'s  {per_second(*five)}",
    ]


class Monitor:
    """test-bin/tamsel-monitor draining the ring into /dev/null."""

    def __init__(self) -> None:
        path = os.path.join(os.environ["TAMSEL_TEST_BIN"], "tamsel-monitor")
        self.process = subprocess.Popen(
            [path, "--all", "--clear", "--quiet", "--format", "pcapng", "-o", "/dev/null"],
            stderr=subprocess.PIPE,
            text=True,
        )
        assert self.process.stderr is not None
        for line in self.process.stderr:
            if line.startswith("tamsel-monitor: capture on"):
                return
        raise RuntimeError("tamsel-monitor did not switch capture on")

    def stop(self) -> None:
        self.process.terminate()
        self.process.communicate(timeout=60)


def logging(seconds: float) -> List[str]:
    log = tamsel.log
    kind = tamsel.TrafficType.XcpFromSlave
    lines = []
    off = timed_loop(lambda: log(kind, PAYLOAD), seconds)
    lines.append(f"log(): capture off (the call, not logged)                     {per_second(*off)}")
    if not os.environ.get("TAMSEL_TEST_BIN"):
        return lines + ["log(): into the ring needs TAMSEL_TEST_BIN (a monitor drains it); skipped"]
    monitor = Monitor()
    try:
        refused = 0

        def one() -> None:
            nonlocal refused
            if not log(kind, PAYLOAD):
                refused += 1

        count, taken = timed_loop(one, seconds)
    finally:
        monitor.stop()
    lines.append(
        f"log(): 64-byte packets into the ring, tamsel-monitor draining   {per_second(count - refused, taken)}"
        f"  [{refused} of {count} refused]"
    )
    return lines


def take_full_ring(seconds: float) -> List[str]:
    library = tamsel.load()
    add = library.add
    took = 0
    spent = 0.0
    bare_took = 0
    bare_spent = 0.0
    length, kind, stamp = ctypes.c_uint16(), ctypes.c_uint8(), ctypes.c_uint32()
    buffer = ctypes.create_string_buffer(65535)
    arguments = (65535, buffer, ctypes.byref(length), ctypes.byref(kind), ctypes.byref(stamp))
    with tamsel.Capture() as cap:
        deadline = time.perf_counter() + 2 * seconds
        while time.perf_counter() < deadline:
            while add(PAYLOAD, 64, 0):
                pass
            start = time.perf_counter()
            take = cap.take
            while take() is not None:
                took += 1
            spent += time.perf_counter() - start
            while add(PAYLOAD, 64, 0):
                pass
            start = time.perf_counter()
            while library.take(*arguments):
                bare_took += 1
            bare_spent += time.perf_counter() - start
    return [
        f"take(): Records from a full ring                                {per_second(took, spent)}",
        f"        (GetXcpCommand alone through ctypes, no Record:         {per_second(bare_took, bare_spent)})",
    ]


# A DAQ list as a master configures it (2-byte timestamps of 10 us; ODT 0: a
# DWORD and a WORD after the timestamp, ODT 1: eight bytes), each command
# answered, then its packets.
DAQ_SETUP = [
    (1, "ff00"), (0, "ff0500ff0001" "0101"),
    (1, "da"), (0, "ff11640001000000"),
    (1, "d9"), (0, "ff010801084201" "00"),
    (1, "d50001" "00"), (0, "ff"),
    (1, "d400000002"), (0, "ff"),
    (1, "d30000000002"), (0, "ff"), (1, "d30000000108"), (0, "ff"),
    (1, "e20000000000"), (0, "ff"), (1, "e1ff040000110020"), (0, "ff"), (1, "e1ff020004110020"), (0, "ff"),
    (1, "e20000000100"), (0, "ff"), *[item for i in range(8) for item in ((1, f"e1ff0100{i:02x}120020"), (0, "ff"))],
    (1, "e010000000000100"), (0, "ff"), (1, "de010000"), (0, "ff00"),
]
DAQ_PACKETS = [bytes.fromhex("00341278563412" "0201"), bytes.fromhex("01" "0102030405060708")]


# The same entries as an A2L describes them: ODT 0 is a scaled DWORD and a
# WORD, ODT 1 a WORD, a byte with a text and bit fields, and bytes of no symbol.
DAQ_A2L = (
    '/begin PROJECT P "" /begin MODULE M ""\n'
    '/begin COMPU_METHOD Quarter "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n'
    '/begin COMPU_METHOD OnOff "" TAB_VERB "%d" "" COMPU_TAB_REF V /end COMPU_METHOD\n'
    '/begin COMPU_VTAB V "" TAB_VERB 2 0 "off" 1 "on" /end COMPU_VTAB\n'
    '/begin MEASUREMENT speed "" ULONG Quarter 0 0 0 1e9 ECU_ADDRESS 0x20001100 /end MEASUREMENT\n'
    '/begin MEASUREMENT load "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x20001104 /end MEASUREMENT\n'
    '/begin MEASUREMENT torque "" SWORD Quarter 0 0 -1e4 1e4 ECU_ADDRESS 0x20001200 /end MEASUREMENT\n'
    '/begin MEASUREMENT mode "" UBYTE OnOff 0 0 0 1 ECU_ADDRESS 0x20001202 /end MEASUREMENT\n'
    '/begin MEASUREMENT low "" UBYTE NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x20001203 BIT_MASK 0x0F /end MEASUREMENT\n'
    '/begin MEASUREMENT high "" UBYTE NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x20001203 BIT_MASK 0xF0 /end MEASUREMENT\n'
    "/end MODULE /end PROJECT\n"
)


def take_decoded_daq(seconds: float, a2l: Optional[str] = None) -> List[str]:
    library = tamsel.load()
    add = library.add
    took = 0
    spent = 0.0
    signals = 0
    with tamsel.Capture(a2l=None if a2l is None else tamsel.a2l.loads(a2l)) as cap:
        for kind, hex_bytes in DAQ_SETUP:
            packet = bytes.fromhex(hex_bytes)
            add(packet, len(packet), kind)
        deadline = time.perf_counter() + 2 * seconds
        take = cap.take
        while time.perf_counter() < deadline:
            while all(add(packet, len(packet), 0) for packet in DAQ_PACKETS):
                pass
            start = time.perf_counter()
            while True:
                record = take()
                if record is None:
                    break
                took += 1
                signals += len(record.signals or ())
            spent += time.perf_counter() - start
    what = "named and scaled by an A2L" if a2l is not None else "decoded"
    return [f"{f'take(): DAQ packets {what}, {signals / max(took, 1):.1f} signals each':<65}{per_second(took, spent)}"]


def take_beside_flood(seconds: float) -> List[str]:
    if not os.environ.get("TAMSEL_TEST_BIN"):
        return ["take(): beside tamsel-sim --flood needs TAMSEL_TEST_BIN; skipped"]
    sim = os.path.join(os.environ["TAMSEL_TEST_BIN"], "tamsel-sim")
    took = markers = 0
    with tamsel.Capture(clear=True) as cap:
        process = subprocess.Popen(
            [sim, "--duration", str(max(seconds * 2, 1.0)), "--flood"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        busy = 0.0
        try:
            take = cap.take
            while process.poll() is None:
                start = time.perf_counter()
                while True:
                    record = take()
                    if record is None:
                        break
                    took += 1
                    markers += record.overflow
                busy += time.perf_counter() - start
                time.sleep(0.0002)
        finally:
            process.wait(timeout=120)
    if took == 0:
        return ["take(): beside tamsel-sim --flood: nothing taken"]
    return [
        f"take(): beside tamsel-sim --flood, while records waited          {per_second(took, busy)}"
        f"  [{markers} overflow runs]"
    ]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=2.0, help="length of each measurement (default 2)")
    seconds = parser.parse_args().seconds
    library = tamsel.load()
    print(f"tamsel-python-bench: {library.path}, Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    for lines in (floor(seconds), logging(seconds), take_full_ring(seconds), take_decoded_daq(seconds),
                  take_decoded_daq(seconds, DAQ_A2L),
                  take_beside_flood(seconds)):
        for line in lines:
            print(line, flush=True)
    print("targets: log() >= 500k/s into the ring, take() >= 300k/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
