#!/usr/bin/env python3
"""How fast the package reads an A2L: one of 50 MB (by default;
--megabytes) shaped as an ECU supplier's file, as tamsel-a2l-bench generates
it (200 conversions with their tables, measurements with FORMAT, an IF_DATA
each and a BIT_MASK on one in seven, a characteristic in ten, comments),
written to a scratch file and read with tamsel.a2l.load() --repeat times.

    PYTHONPATH=python/src python3 python/bench/bench_a2l.py [--megabytes 50] [--repeat 3]

It prints the time of each read, the median, MB/s and the peak of memory
the reads took (tracemalloc's, for one read); it never fails on them. The
target of the monitor's parser is under 2 s for 50 MB.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
import tracemalloc
from typing import List, Tuple

import tamsel.a2l

_CONVERSIONS = 200
_TYPES = ("UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "FLOAT32_IEEE", "A_UINT64")
_SIZES = (1, 1, 2, 2, 4, 4, 4, 8)


def _g(value: float) -> str:
    return f"{value:g}"


def _conversions() -> List[str]:
    out = []
    for i in range(_CONVERSIONS):
        if i % 4 == 0:
            out.append(f'    /begin COMPU_METHOD CM_{i:03d} "linear {i}" LINEAR "%8.3" "unit{i}"\n'
                       f"      COEFFS_LINEAR {_g(0.001 * (i + 1))} {i - 100}\n    /end COMPU_METHOD\n")
        elif i % 4 == 1:
            out.append(f'    /begin COMPU_METHOD CM_{i:03d} "rational {i}" RAT_FUNC "%6.2" "unit{i}"\n'
                       f"      COEFFS 0 {i + 1} {i} 0 0 1\n    /end COMPU_METHOD\n")
        elif i % 4 == 2:
            out.append(f'    /begin COMPU_METHOD CM_{i:03d} "states {i}" TAB_VERB "%d" "" COMPU_TAB_REF VT_{i:03d} '
                       "/end COMPU_METHOD\n"
                       f'    /begin COMPU_VTAB VT_{i:03d} "" TAB_VERB 4 0 "off" 1 "on" 2 "fault" 3 "\\"unknown\\""\n'
                       '      DEFAULT_VALUE "invalid"\n    /end COMPU_VTAB\n')
        else:
            out.append(f'    /begin COMPU_METHOD CM_{i:03d} "table {i}" TAB_INTP "%6.1" "unit{i}" COMPU_TAB_REF '
                       f"T_{i:03d} /end COMPU_METHOD\n"
                       f'    /begin COMPU_TAB T_{i:03d} "" TAB_INTP 5 0 0 10 1.5 20 4 40 9 80 20 /end COMPU_TAB\n')
    return out


def generate(size: int) -> Tuple[bytes, int, int]:
    """The text, and how many measurements and characteristics it holds."""
    out = [
        "ASAP2_VERSION 1 71\n"
        "/* Generated for the package's A2L benchmark: the shape of a real ECU's description. */\n"
        '/begin PROJECT Bench "A generated ECU"\n'
        '  /begin HEADER "" VERSION "1.0" /end HEADER\n'
        '  /begin MODULE Ecu ""\n'
        '    /begin MOD_COMMON "" BYTE_ORDER MSB_LAST ALIGNMENT_BYTE 1 ALIGNMENT_WORD 1 /end MOD_COMMON\n'
        "    /begin IF_DATA XCP\n"
        "      /begin PROTOCOL_LAYER 0x0104 1000 2000 0 0 0 0 0 248 1472 BYTE_ORDER_MSB_LAST "
        "ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER\n"
        "      /begin DAQ DYNAMIC 0 4 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE "
        "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 0xF8 OVERLOAD_INDICATION_PID\n"
        "        /begin TIMESTAMP_SUPPORTED 0x1 SIZE_DWORD UNIT_1US TIMESTAMP_FIXED /end TIMESTAMP_SUPPORTED\n"
        "      /end DAQ\n"
        "    /end IF_DATA\n"
    ]
    out += _conversions()
    out += [f"    /begin RECORD_LAYOUT RL_{t} FNC_VALUES 1 {t} ROW_DIR DIRECT /end RECORD_LAYOUT\n" for t in _TYPES]
    written = sum(len(part) for part in out)
    address = 0x10000
    n = measurements = characteristics = 0
    while written < size:
        kind = n % 8
        conversion = n % _CONVERSIONS
        if n % 10 == 9:
            block = (f'    /begin CHARACTERISTIC Param_{n:07d} "Calibration value {n}"\n'
                     f"      VALUE 0x{address:08X} RL_{_TYPES[kind]} 0 CM_{conversion:03d} -1e9 1e9\n"
                     '      ECU_ADDRESS_EXTENSION 0 FORMAT "%8.3" /* calibrated on the bench */\n'
                     "    /end CHARACTERISTIC\n")
            characteristics += 1
        else:
            mask = " BIT_MASK 0x0F // low nibble" if n % 7 == 0 else ""
            block = (f'    /begin MEASUREMENT Signal_{n:07d} "Signal {n} of the engine model, in its own units"\n'
                     f"      {_TYPES[kind]} CM_{conversion:03d} 0 0 -1e9 1e9\n"
                     f"      ECU_ADDRESS 0x{address:08X}\n"
                     "      ECU_ADDRESS_EXTENSION 0\n"
                     f'      FORMAT "%8.3"{mask}\n'
                     "      /begin IF_DATA XCP /begin DAQ_EVENT VARIABLE /begin DEFAULT_EVENT_LIST EVENT "
                     f"0x{n % 4:04X} /end DEFAULT_EVENT_LIST /end DAQ_EVENT /end IF_DATA\n"
                     "    /end MEASUREMENT\n")
            measurements += 1
        out.append(block)
        written += len(block)
        address += _SIZES[kind]
        n += 1
    out.append('    /begin GROUP All "every signal" ROOT /begin REF_MEASUREMENT Signal_0000000 /end REF_MEASUREMENT '
               "/end GROUP\n  /end MODULE\n/end PROJECT\n")
    return "".join(out).encode(), measurements, characteristics


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=float, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    arguments = parser.parse_args()
    text, measurements, characteristics = generate(int(arguments.megabytes * 1e6))
    with tempfile.TemporaryDirectory(prefix="tamsel-a2l-bench-") as scratch:
        path = os.path.join(scratch, "generated.a2l")
        with open(path, "wb") as out:
            out.write(text)
        del text
        size = os.path.getsize(path)
        print(f"A2L of {size / 1e6:.1f} MB: {measurements} measurements, {characteristics} characteristics")
        times = []
        for _ in range(arguments.repeat):
            start = time.perf_counter()
            a2l = tamsel.a2l.load(path)
            times.append(time.perf_counter() - start)
            if (a2l.measurement_count, a2l.characteristic_count) != (measurements, characteristics):
                print(f"read {a2l.measurement_count} measurements and {a2l.characteristic_count} characteristics",
                      file=sys.stderr)
                return 1
            print(f"  read in {times[-1]:.3f} s")
            del a2l
        median = statistics.median(times)
        print(f"median {median:.3f} s ({size / 1e6 / median:.1f} MB/s), from {min(times):.3f} to {max(times):.3f} s")
        tracemalloc.start()
        tamsel.a2l.load(path)
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        print(f"peak memory of one read: {peak / 2**20:.0f} MiB (tracemalloc)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
