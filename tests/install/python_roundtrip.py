"""A consumer and a producer from an installed tamsel package, in two
processes, against an installed library: what the producer logs is what the
consumer takes, decoded. Run with the interpreter of the environment under test.
"""

import os
import subprocess
import sys
import time

import tamsel

PRODUCER = """
import tamsel
assert tamsel.comment("install check: connect")
assert tamsel.log(tamsel.TrafficType.XcpFromMaster, bytes([0xFF, 0x00]))
assert tamsel.log(tamsel.TrafficType.XcpFromSlave, bytes([0xFE, 0x25]))
assert tamsel.log(tamsel.TrafficType.XcpFromSlave, bytes([0x03, 0x01, 0x02]))
"""
EXPECTED = [
    ("COMMENT", None, "install check: connect"),
    ("CMD", "CONNECT", None),
    ("ERR", "ERR_ACCESS_LOCKED", None),
    ("DAQ", None, None),
]


def main() -> int:
    here = os.path.dirname(tamsel.__file__)
    assert here.startswith(sys.prefix), f"tamsel comes from {here}, not from the environment {sys.prefix}"
    assert os.path.isfile(os.path.join(here, "py.typed")), "the package lacks its py.typed marker"
    with tamsel.Capture(clear=True) as cap:
        subprocess.run([sys.executable, "-c", PRODUCER], check=True, timeout=60)
        records = []
        deadline = time.monotonic() + 60
        while len(records) < len(EXPECTED):
            record = cap.take()
            if record is not None:
                records.append(record)
            elif time.monotonic() > deadline:
                raise SystemExit(f"only {len(records)} records came: {records}")
            else:
                time.sleep(0.001)
        assert cap.take() is None
    got = [(r.kind, r.name, r.text) for r in records]
    assert got == EXPECTED, got
    assert records[3].pid == 3
    print(f"tamsel {tamsel.__version__} from {here}, library {tamsel.load().path}: {len(records)} records round trip")
    for record in records:
        print("  " + record.line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
