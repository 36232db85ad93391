"""A live capture turned into the CAN logs, checked with readers nobody here
wrote: python-can's ASCReader and BLFReader, python-can's logconvert, and
tshark for BLF and candump. Every frame comes back with the identifier,
extended flag, FD flag, length, data, direction and time of the monitor's
jsonl for the same records.

check_with_readers.py MONITOR PRODUCER WORKDIR
Exits 77 (skipped) when python-can or tshark is missing.
"""
import json
import os
import shutil
import signal
import subprocess
import sys

try:
    import can
except ImportError:
    print("python3-can is not installed (the native stage installs it): not checked")
    sys.exit(77)
if shutil.which("tshark") is None:
    print("tshark is not installed: not checked")
    sys.exit(77)

monitor, producer, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
XCP_IDS = (0x18DA00F1, 0x7F1)  # one extended, one standard
CCP_IDS = (0x7E0, 0x7E1)


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stderr}")
    return done


def capture(path):
    """A live session of every kind of frame, from 1 to 65 bytes."""
    live = subprocess.Popen([monitor, "--clear", "--all", "-q", "--format", "pcapng", "-o", path],
                            stderr=subprocess.PIPE, text=True)
    line = live.stderr.readline()
    if not line.startswith("tamsel-monitor: capture on"):
        sys.exit(f"the monitor did not start: {line}")
    daq = lambda n: "0:" + bytes(range(n)).hex()
    run([producer, "script", "2:72756e203700", "1:ff00", "0:ff0d000808000101", "sleep:20",
         daq(9), daq(12), daq(13), daq(64), daq(65), "1:" + "01" * 20, "3:0110010000000000",
         "4:ff00100000000000", "sleep:15", "4:" + "05" * 20, "9:aabb", "1:fd"])
    live.send_signal(signal.SIGINT)
    live.communicate(timeout=60)
    if live.returncode != 0:
        sys.exit(f"the monitor failed ({live.returncode})")


def expected_frames(jsonl):
    frames = []
    for row in map(json.loads, open(jsonl)):
        if row["kind"] in ("TIMEOUT", "OVERFLOW") or row["type"] not in (0, 1, 3, 4) or row["length"] > 64:
            continue
        data = bytes.fromhex(row["hex"])
        ids = XCP_IDS if row["type"] in (0, 1) else CCP_IDS
        length = len(data) if len(data) <= 8 else next(n for n in (12, 16, 20, 24, 32, 48, 64) if n >= len(data))
        frames.append(dict(id=ids[0] if row["type"] in (1, 3) else ids[1],
                           extended=(ids[0] if row["type"] in (1, 3) else ids[1]) > 0x7FF,
                           fd=len(data) > 8, data=data + bytes(length - len(data)),
                           rx=row["type"] in (0, 4), time=row["time_ms"] / 1000))
    return frames


def of_message(m, start):
    return dict(id=m.arbitration_id, extended=m.is_extended_id, fd=m.is_fd, data=bytes(m.data), rx=m.is_rx,
                time=round(m.timestamp - start, 6))


def same(what, got, want, keys=("id", "extended", "fd", "data", "rx", "time")):
    if len(got) != len(want):
        sys.exit(f"{what}: {len(got)} frames, not {len(want)}")
    for i, (g, w) in enumerate(zip(got, want)):
        for key in keys:
            if (abs(g[key] - w[key]) > 1e-6) if key == "time" else g[key] != w[key]:
                sys.exit(f"{what}: frame {i + 1}: {key} {g[key]!r}, not {w[key]!r}\n{g}\n{w}")
    print(f"{what}: {len(got)} frames as the monitor's jsonl")


def tshark_frames(path):
    out = run(["tshark", "-r", path, "-T", "fields", "-E", "separator=;", "-e", "frame.time_epoch", "-e", "can.id",
               "-e", "can.flags.xtd", "-e", "can.len", "-e", "data.data"]).stdout
    frames = []
    for line in out.splitlines():
        epoch, can_id, xtd, length, data = line.split(";")
        data = bytes.fromhex(data.replace(":", ""))
        frames.append(dict(id=int(can_id), extended=xtd in ("1", "True"), data=data, time=float(epoch),
                           fd=len(data) > 8, rx=None))
    return frames


pcapng = os.path.join(work, "live.pcapng")
capture(pcapng)
ids = ["--xcp-can-ids", "0x%X,0x%X" % XCP_IDS]
files = {}
for fmt, name in (("jsonl", "run.jsonl"), ("asc", "run.asc"), ("blf", "run.blf"), ("candump", "run.log")):
    files[fmt] = os.path.join(work, name)
    done = run([monitor, "--read", pcapng, "--format", fmt, "-o", files[fmt]] + ids)
    if fmt in ("asc", "blf", "candump") and "1 packet longer than a CAN FD frame left out" not in done.stderr:
        sys.exit(f"{fmt}: the summary does not name the packet left out:\n{done.stderr}")
want = expected_frames(files["jsonl"])
# The wall-clock time of the switch-on: the first frame's, less its time.
first = json.loads(open(files["jsonl"]).readline())
epoch0 = float(run(["tshark", "-r", pcapng, "-c", "1", "-T", "fields", "-e", "frame.time_epoch"]).stdout)
start = round(epoch0 - first["time_ms"] / 1000, 3)

same("ASCReader", [of_message(m, 0) for m in can.ASCReader(files["asc"])], want)
dated = list(can.ASCReader(files["asc"], relative_timestamp=False))
if abs(dated[0].timestamp - want[0]["time"] - start) > 1e-3:
    sys.exit(f"ASC: its date is not the switch-on ({dated[0].timestamp - want[0]['time']} != {start})")
blf = can.BLFReader(files["blf"])
if abs(blf.start_timestamp - start) > 1e-3:
    sys.exit(f"BLF: its start time {blf.start_timestamp} is not the switch-on {start}")
if blf.object_count < len(want):
    sys.exit(f"BLF: its header counts {blf.object_count} objects")
same("BLFReader", [of_message(m, start) for m in blf], want)
if "packet of 65 bytes (XCP S->M) left out" not in open(files["asc"]).read():
    sys.exit("ASC: no comment names the packet left out")

converted = os.path.join(work, "converted.blf")
run([sys.executable, "-m", "can.logconvert", files["asc"], converted])
got = [of_message(m, 0) for m in can.BLFReader(converted)]
# logconvert counts from the first frame.
shifted = [dict(w, time=round(w["time"] - want[0]["time"], 6)) for w in want]
same("logconvert ASC to BLF", [dict(g, time=round(g["time"] - got[0]["time"], 6)) for g in got], shifted)

for fmt in ("blf", "candump"):
    frames = tshark_frames(files[fmt])
    same(f"tshark -r {os.path.basename(files[fmt])}", [dict(f, time=round(f["time"] - start, 6)) for f in frames],
         want, keys=("id", "extended", "data", "time"))
# A capture larger than one log container: 6000 frames of 9 to 64 bytes.
rows = []
for i in range(6000):
    data = bytes((i + k) & 0xFF for k in range(9 + i % 56))
    rows.append(json.dumps(dict(seq=i + 1, time_ms=i, clock="switch_on", type=i % 2, kind="DAQ", length=len(data),
                                stored=len(data), hex=data.hex())))
big = os.path.join(work, "big.jsonl")
with open(big, "w") as out:
    out.write("\n".join(rows) + "\n")
big_blf = os.path.join(work, "big.blf")
run([monitor, "--read", big, "--format", "blf", "-o", big_blf] + ids)
same("BLFReader, many containers", [of_message(m, 0) for m in can.BLFReader(big_blf)], expected_frames(big))
print("1 passed, 0 failed")
