#!/usr/bin/env python3
"""Runs the examples of the documentation, as a new user would, and fails when
one fails or prints other than its page shows.

    check_examples.py --source DIR --build DIR [--pages FILE] [PAGE...]

The pages are those listed in tests/docs/pages.txt (or only the PAGEs given);
how a page marks its examples is in examples.py. They run in a scratch tree of
their own under BUILD/docs-examples/: the build installed into a prefix there
(which stands for the pages' /opt/tamsel), with its library and tools replaced
by the build's test copies, so that no example meets a real capture session,
and the Python package's commands beside them, as pip would write them. PATH
is a Debian user's, the prefix's bin first. Each page's examples run in order
in a folder of the page's own, with HOME in it; a block's processes get Ctrl-C
(SIGINT) when the block is done, as a user would stop what it left running.
Where the system lets it, everything runs in a network namespace of its own,
so that the fixed ports of the examples meet nobody else's.
"""

from __future__ import annotations

import argparse
import fcntl
import glob
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import examples  # noqa: E402

BLOCK_SECONDS = 120  # a bound for a stuck example, far above what any takes
STOP_SECONDS = 10  # for what a block left running to end after Ctrl-C
IN_NAMESPACE = "TAMSEL_DOCS_IN_NETWORK_NAMESPACE"
# A new user's search path on Debian, ahead of what this machine adds (an
# interpreter of its own, say): python3 is the system's, which the pages'
# packages (python3-plotly, python3-can) go into.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
SYSTEM_PYTHON = "/usr/bin/python3"


# --- The scratch tree ------------------------------------------------------------

def install_prefix(build: Path, prefix: Path) -> None:
    """The build installed into `prefix`, then its library and tools swapped for
    the test copies: the same code, under the object names of the build's tests."""
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    products = glob.glob(str(prefix / "lib*" / "**" / "libtamsel.so.*.*.*"), recursive=True)
    copies = glob.glob(str(build / "lib" / "libtamsel-test.so.*.*.*"))
    if len(products) != 1 or len(copies) != 1:
        sys.exit(f"cannot find the one installed library ({products}) and the one test copy ({copies})")
    product, copy = Path(products[0]), Path(copies[0])
    library = with_soname(copy.read_bytes(), copy.name.rsplit(".", 2)[0], product.name.rsplit(".", 2)[0])
    if b"\0tamsel-mem-map-file\0" in library:
        sys.exit(f"{copy} has the real object names: it is no test copy")
    product.write_bytes(library)
    swapped = 0
    for tool in (build / "test-bin").iterdir():
        for installed in list(prefix.glob(f"bin/{tool.name}")) + list(prefix.glob(f"lib*/**/{tool.name}")):
            installed.unlink()
            shutil.copy2(tool, installed)
            swapped += 1
    if swapped < 3:
        sys.exit(f"only {swapped} of the installed tools could be swapped for the build's test copies")


def add_console_scripts(source: Path, prefix: Path) -> None:
    """The Python package's commands in the prefix's bin, as pip writes its
    console scripts into a system interpreter's: the package itself comes from
    the source tree (PYTHONPATH)."""
    entry = re.search(r'^tamsel-report\s*=\s*"([\w.]+):(\w+)"',
                      (source / "python" / "pyproject.toml").read_text(encoding="utf-8"), re.MULTILINE)
    if entry is None:
        sys.exit("python/pyproject.toml names no console script tamsel-report")
    script = prefix / "bin" / "tamsel-report"
    script.write_text(f"#!{SYSTEM_PYTHON}\nimport sys\nfrom {entry.group(1)} import {entry.group(2)}\n"
                      f"sys.exit({entry.group(2)}())\n", encoding="utf-8")
    script.chmod(0o755)


def with_soname(library: bytes, old: str, new: str) -> bytes:
    """The shared object with its SONAME written over with a shorter one, so that
    a program linked against the copy asks for the product's file, as one linked
    against the product does. The name is a string of its own in .dynstr."""
    before, after = f"\0{old}\0".encode(), f"\0{new}\0".encode()
    if library.count(before) != 1 or len(after) > len(before):
        sys.exit(f"cannot give the test copy the SONAME {new}: {old} is not one string of its own there")
    return library.replace(before, after + b"\0" * (len(before) - len(after)))


def enter_network_namespace(argv: List[str]) -> None:
    """Runs this check again in a network namespace of its own, when allowed."""
    if os.environ.get(IN_NAMESPACE):
        bring_loopback_up()
        return
    unshare = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    if not shutil.which("unshare") or subprocess.run(unshare + ["true"], stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.DEVNULL).returncode != 0:
        print("note: no network namespace here (unshare --net is refused); the examples' ports are the "
              "machine's", flush=True)
        return
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    sys.exit(subprocess.run(unshare + [sys.executable] + argv, env=env).returncode)


def bring_loopback_up() -> None:
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh22x", b"lo", 0)
        flags = struct.unpack("16sh22x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh22x", b"lo", flags | iff_up))


# --- Running one example ---------------------------------------------------------

class Failure(Exception):
    pass


class Printed:
    """What an example printed: standard output and standard error apart."""

    def __init__(self, out: str, err: str) -> None:
        self.out, self.err = out, err

    def both(self) -> str:
        return self.out + self.err

    def __str__(self) -> str:
        return f"--- standard output:\n{self.out.rstrip()}\n--- standard error:\n{self.err.rstrip()}"


def run_shell(command: str, cwd: Path, env: Dict[str, str], script: Optional[Path] = None,
              interpreter: Optional[List[str]] = None) -> Tuple[int, Printed]:
    """Runs a command as one process group; returns its status and what it printed."""
    if script is not None:
        script.write_text(command, encoding="utf-8")
        argv = (interpreter or ["bash", "-eo", "pipefail"]) + [str(script)]
    else:
        argv = ["bash", "-eo", "pipefail", "-c", command]
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    chunks: Dict[str, List[bytes]] = {"out": [], "err": []}

    def read(stream, into: List[bytes]) -> None:
        into.extend(iter(lambda: stream.read1(65536), b""))

    readers = [threading.Thread(target=read, args=(process.stdout, chunks["out"])),
               threading.Thread(target=read, args=(process.stderr, chunks["err"]))]
    for reader in readers:
        reader.start()

    def printed() -> Printed:
        return Printed(*(b"".join(chunks[k]).decode("utf-8", "replace") for k in ("out", "err")))

    try:
        status = process.wait(timeout=BLOCK_SECONDS)
    except subprocess.TimeoutExpired:
        stop_group(process.pid, readers)
        raise Failure(f"still running after {BLOCK_SECONDS} s\n{printed()}")
    # What it left running (started with &) is stopped as a user stops it. The
    # output ends once every process that holds it has ended.
    if stop_group(process.pid, readers):
        raise Failure(f"what it started did not end on Ctrl-C or SIGTERM\n{printed()}")
    return status, printed()


def stop_group(group: int, readers: List[threading.Thread]) -> bool:
    """Ctrl-C, then SIGTERM, then SIGKILL for the group; True when SIGKILL was needed."""
    def wait(seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        for reader in readers:
            reader.join(timeout=max(0.0, deadline - time.monotonic()))
        return not any(reader.is_alive() for reader in readers)

    ended = wait(0)
    for sig, grace in ((signal.SIGINT, STOP_SECONDS), (signal.SIGTERM, STOP_SECONDS / 2)):
        if ended:
            break
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            pass
        ended = wait(grace)
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass
    wait(BLOCK_SECONDS)
    return not ended


class Page:
    def __init__(self, name: str, check: "Check") -> None:
        self.name = name
        self.check = check
        self.work = check.root / "pages" / name.replace("/", "_")
        (self.work / "home").mkdir(parents=True)
        (self.work / "scripts").symlink_to(check.source / "scripts")
        self.env = check.environment(self.work / "home")
        self.last_output: Optional[Printed] = None
        self.made: List[str] = []

    def run(self, block: examples.Block) -> str:
        for fixture in block.needs:
            if fixture not in self.made:
                getattr(self, "make_" + fixture.replace(".", "_"))()
                self.made.append(fixture)
        if block.file:
            (self.work / block.file).write_text(block.text_to_run(), encoding="utf-8")
            return f"written to {block.file}"
        text = self.check.localised(block.text_to_run())
        script = self.work / f"line{block.line}"
        if block.language == "sh":
            status, printed = run_shell(text, self.work, self.env, script.with_suffix(".sh"))
            self.finish(block, status, printed, text)
            return "ran"
        if block.language == "python":
            python = shutil.which("python3", path=self.env["PATH"]) or sys.executable
            status, printed = run_shell(text, self.work, self.env, script.with_suffix(".py"), [python])
            self.finish(block, status, printed, text)
            return "ran"
        if block.language == "c":
            source = script.with_suffix(".c")
            source.write_text(text, encoding="utf-8")
            status, printed = run_shell(
                f"cc -Wall -Wextra -Werror -I{self.check.prefix}/include -c {source.name} -o /dev/null",
                self.work, self.env)
            self.finish(block, status, printed, text)
            return "compiled"
        if block.language == "console":
            for command, shown in examples.console_steps(block):
                command = self.check.localised(command)
                status, printed = run_shell(command, self.work, self.env)
                self.finish(block, status, printed, command)
                self.compare(shown, printed, command)
            return "ran, output compared"
        if block.language == "output":
            if block.output_of:
                command = self.check.localised(block.output_of)
                status, printed = run_shell(command, self.work, self.env)
                self.finish(block, status, printed, command)
                self.compare(block.text, printed, command)
                return f"output of '{block.output_of}' compared"
            if self.last_output is None:
                raise Failure("output of the example above it, but none ran above it on this page")
            self.compare(block.text, self.last_output, "the example above")
            return "output compared"
        raise Failure(f"no way to run a {block.language} block")

    def finish(self, block: examples.Block, status: int, printed: Printed, command: str) -> None:
        self.last_output = printed
        if status != 0:
            raise Failure(f"exit status {status}\n--- the example as run:\n{command.rstrip()}\n{printed}")
        for pattern in block.expect:
            if not re.search(pattern, printed.both(), re.MULTILINE):
                raise Failure(f"'{pattern}' (expect:) is not in what it printed\n{printed}")

    def compare(self, shown: str, printed: Printed, command: str) -> None:
        why = examples.matches_excerpt(self.check.localised(shown), [printed.out, printed.err])
        if why:
            raise Failure(f"{why}\n--- printed by {command}:\n{printed}")

    # Fixtures: what a block needs made first.

    def make_run_pcapng(self) -> None:
        """run.pcapng: tamsel-sim's session, as tamsel-monitor writes it in pcapng."""
        bin_dir = self.check.prefix / "bin"
        monitor = subprocess.Popen([str(bin_dir / "tamsel-monitor"), "--all", "--format", "pcapng", "-o",
                                    "run.pcapng"], cwd=self.work, env=self.env, stderr=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, text=True)
        assert monitor.stderr is not None
        said = monitor.stderr.readline()  # capture is on once it says so
        if "capture on" not in said:
            monitor.kill()
            raise Failure(f"making run.pcapng: tamsel-monitor said '{said.strip()}'")
        sim = subprocess.run([str(bin_dir / "tamsel-sim"), "--duration", "0.5"], cwd=self.work, env=self.env,
                             stderr=subprocess.PIPE, text=True)
        monitor.send_signal(signal.SIGINT)
        rest = monitor.stderr.read()
        if sim.returncode != 0 or monitor.wait(timeout=BLOCK_SECONDS) != 0:
            raise Failure(f"making run.pcapng failed:\n{sim.stderr}{rest}")

    def make_run_jsonl(self) -> None:
        """run.jsonl: the same session as run.pcapng, as tamsel-monitor's JSON lines."""
        if "run.pcapng" not in self.made:
            self.make_run_pcapng()
            self.made.append("run.pcapng")
        monitor = subprocess.run([str(self.check.prefix / "bin" / "tamsel-monitor"), "--read", "run.pcapng",
                                  "--format", "jsonl", "-o", "run.jsonl"], cwd=self.work, env=self.env,
                                 stderr=subprocess.PIPE, text=True)
        if monitor.returncode != 0:
            raise Failure(f"making run.jsonl failed:\n{monitor.stderr}")

    def make_wireshark(self) -> None:
        """The dissector and the extcap where this user's Wireshark looks for them."""
        home = self.work / "home"
        plugins = home / ".local/lib/wireshark/plugins"
        plugins.mkdir(parents=True, exist_ok=True)
        shutil.copy2(next(self.check.prefix.glob("lib*/**/wireshark/plugins/tamsel.lua")), plugins)
        extcap = next(self.check.prefix.glob("lib*/**/wireshark/extcap/tamsel-extcap"))
        for folder in (home / ".local/lib/wireshark/extcap", home / ".config/wireshark/extcap"):
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "tamsel-extcap").unlink(missing_ok=True)
            (folder / "tamsel-extcap").symlink_to(extcap)


class Check:
    def __init__(self, source: Path, build: Path) -> None:
        self.source = source
        self.build = build
        self.root = build / "docs-examples"
        shutil.rmtree(self.root, ignore_errors=True)
        self.prefix = self.root / "prefix"
        install_prefix(build, self.prefix)
        add_console_scripts(source, self.prefix)
        self.replace = examples.substitutions(str(self.prefix))

    def localised(self, text: str) -> str:
        for old, new in self.replace.items():
            text = text.replace(old, new)
        return text

    def environment(self, home: Path) -> Dict[str, str]:
        """A user's, after the install: the prefix's tools first on PATH, and the
        Python package (from the source tree) on the prefix's library."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TAMSEL_", "PKG_CONFIG", "XDG_", "LD_", "WINE", "PYTHON"))
               and k not in ("MANPATH", "NO_COLOR", "CMAKE_PREFIX_PATH")}
        env.update({
            "PATH": f"{self.prefix / 'bin'}:{SYSTEM_PATH}:{os.environ.get('PATH', '')}",
            "HOME": str(home),
            "LC_ALL": "C.UTF-8",
            "TERM": "dumb",
            "TAMSEL_LIBRARY": str(self.library()),
            "TAMSEL_DEMO_BIN": str(self.prefix / "bin"),
            "PYTHONPATH": str(self.source / "python" / "src"),
            "PYTHONDONTWRITEBYTECODE": "1",
        })
        return env

    def library(self) -> Path:
        found = [Path(p) for p in glob.glob(str(self.prefix / "lib*" / "**" / "libtamsel.so.?"), recursive=True)]
        if len(found) != 1:
            sys.exit(f"cannot find the prefix's libtamsel.so.N: {found}")
        return found[0]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--pages", type=Path, help="the list of pages (default: tests/docs/pages.txt)")
    parser.add_argument("page", nargs="*", help="only these pages of the list")
    args = parser.parse_args()
    enter_network_namespace(sys.argv)
    source, build = args.source.resolve(), args.build.resolve()
    listed = examples.read_page_list(args.pages or source / "tests" / "docs" / "pages.txt")
    unknown = [p for p in args.page if p not in listed]
    if unknown:
        sys.exit(f"not in the list of pages: {', '.join(unknown)}")
    pages = args.page or listed

    started = time.monotonic()
    check = Check(source, build)
    failures: List[str] = []
    counts = {"run": 0, "skipped": 0}
    for name in pages:
        path = source / name
        if not path.is_file():
            failures.append(f"{name}: listed in the pages to check, but there is no such page")
            continue
        try:
            blocks = examples.read_page(path, name)
        except examples.PageError as error:
            failures.append(str(error))
            continue
        page = Page(name, check)
        for block in blocks:
            if block.skip:
                counts["skipped"] += 1
                print(f"{block.where}: skipped: {block.skip}", flush=True)
                continue
            begun = time.monotonic()
            try:
                what = page.run(block)
            except (Failure, examples.PageError) as error:
                failures.append(f"{block.where} ({block.language}): {error}")
                print(f"{block.where}: FAILED", flush=True)
                continue
            counts["run"] += 1
            print(f"{block.where}: {what} ({time.monotonic() - begun:.1f} s)", flush=True)
    unlisted = sorted(set(str(p.relative_to(source)) for p in
                          list(source.glob("docs/*.md")) + list(source.glob("docs/man/*.scd"))) - set(listed))
    if unlisted and not args.page:
        print(f"note: pages not in {args.pages or 'tests/docs/pages.txt'}, so not checked: {', '.join(unlisted)}")
    print(f"{counts['run']} examples run, {counts['skipped']} skipped, {len(failures)} failed, "
          f"in {time.monotonic() - started:.1f} s")
    for failure in failures:
        print(f"\n=== {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
