"""Headless Chromium driven through its DevTools protocol, over the pipe
Chromium offers for it (--remote-debugging-pipe: commands in on fd 3,
answers and events out on fd 4, each a JSON message ending in a NUL), so that
nothing but Chromium is needed. It opens a page as a person would and says
what the page asked the network for, what its console said, and what its
JavaScript answers."""

from __future__ import annotations

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Dict, List, Optional

# Loading a page of some megabytes of JavaScript on a busy two-core machine.
PAGE_TIMEOUT = 90.0

SWITCHES = [
    "--headless=new",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-sync",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--no-first-run",
    "--no-default-browser-check",
    "--hide-scrollbars",
    "--remote-debugging-pipe",
]


def chromium_path() -> Optional[str]:
    return shutil.which("chromium") or shutil.which("chromium-browser")


class BrowserError(AssertionError):
    pass


class Chromium:
    """One headless Chromium with a fresh profile, and one page in it."""

    def __init__(self, width: int = 1280, height: int = 900) -> None:
        executable = chromium_path()
        if executable is None:
            raise BrowserError("chromium is not installed (Debian: chromium)")
        self.profile = tempfile.mkdtemp(prefix="tamsel-chromium-")
        switches = list(SWITCHES) + [f"--user-data-dir={self.profile}", f"--window-size={width},{height}"]
        if os.geteuid() == 0:
            switches.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def onto_3_and_4() -> None:
            # Out of the way first, so that neither overwrites the other.
            reading = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [executable, *switches, "about:blank"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=self._log,
            preexec_fn=onto_3_and_4,
            pass_fds=(3, 4),
        )
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self.events: List[Dict[str, Any]] = []
        self.session: Optional[str] = None

    # The protocol.

    def _send(self, method: str, params: Optional[Dict[str, Any]] = None, session: Optional[str] = None) -> int:
        self._next_id += 1
        message: Dict[str, Any] = {"id": self._next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data) :]
        return self._next_id

    def _receive(self, deadline: float) -> Dict[str, Any]:
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._from_browser], [], [], max(left, 0))
            if not ready:
                raise BrowserError("Chromium did not answer in time")
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise BrowserError(f"Chromium ended: {self._stderr()}")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)  # type: ignore[no-any-return]

    def call(self, method: str, params: Optional[Dict[str, Any]] = None, page: bool = True,
             timeout: float = PAGE_TIMEOUT) -> Dict[str, Any]:
        """Sends one command (to the page, or to the browser) and returns its
        result; events that come meanwhile are kept in `events`."""
        number = self._send(method, params, self.session if page else None)
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if message.get("id") == number:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message.get("result", {})  # type: ignore[no-any-return]
            if "method" in message:
                self.events.append(message)

    def wait_for_event(self, method: str, timeout: float = PAGE_TIMEOUT) -> Dict[str, Any]:
        deadline = time.monotonic() + timeout
        for event in self.events:
            if event["method"] == method:
                return event
        while True:
            message = self._receive(deadline)
            if "method" in message:
                self.events.append(message)
                if message["method"] == method:
                    return message

    # A page, as a person opens it.

    def open(self, path: Path) -> str:
        """Opens the file in the page (in place of what it showed), waits
        until its load event, and returns its URL. `events` then holds the
        new page's alone."""
        if self.session is None:
            targets = self.call("Target.getTargets", page=False)["targetInfos"]
            page = next(target for target in targets if target["type"] == "page")
            self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                     page=False)["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                self.call(f"{domain}.enable")
        self.events.clear()
        url = path.resolve().as_uri()
        self.call("Page.navigate", {"url": url})
        self.wait_for_event("Page.loadEventFired")
        return url

    def evaluate(self, expression: str, timeout: float = PAGE_TIMEOUT) -> Any:
        """The value of a JavaScript expression in the page; a promise is
        waited for."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression[:60]}...: {result['exceptionDetails']}")
        return result["result"].get("value")

    def requests(self) -> List[str]:
        """The URLs of every request the page made."""
        return [event["params"]["request"]["url"] for event in self.events
                if event["method"] == "Network.requestWillBeSent"]

    def console_errors(self) -> List[str]:
        """Errors the console showed: console.error() and the like, uncaught
        exceptions, and the browser's own error entries."""
        errors = []
        for event in self.events:
            params = event["params"]
            if event["method"] == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
                errors.append(" ".join(str(arg.get("value", arg.get("description"))) for arg in params["args"]))
            elif event["method"] == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                errors.append(details.get("exception", {}).get("description") or details.get("text", "exception"))
            elif event["method"] == "Log.entryAdded" and params["entry"]["level"] == "error":
                errors.append(params["entry"]["text"])
        return errors

    def screenshot(self, path: Path, width: int, height: int) -> None:
        """The top of the page, `width` by `height` CSS pixels, as a PNG."""
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        shot = self.call("Page.captureScreenshot", {"format": "png", "clip": {"x": 0, "y": 0, "width": width,
                                                                              "height": height, "scale": 1}})
        path.write_bytes(base64.b64decode(shot["data"]))

    def _stderr(self) -> str:
        self._log.seek(0)
        return self._log.read().decode(errors="replace")[-2000:]

    def close(self) -> None:
        try:
            if self.process.poll() is None:
                try:
                    self.call("Browser.close", page=False, timeout=10)
                except (BrowserError, OSError):
                    pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        finally:
            for fd in (self._to_browser, self._from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            self._log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self) -> "Chromium":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


READY = """new Promise(resolve => {
  const until = Date.now() + 30000;
  const look = () => document.documentElement.dataset.ready ? resolve(document.documentElement.dataset.ready)
                   : Date.now() > until ? resolve("not drawn") : setTimeout(look, 20);
  look();
})"""
"""Resolves to "true" once a report's plots are drawn, within half a minute of its load event."""


def main() -> None:
    """browser.py PAGE PNG [WIDTH HEIGHT]: a picture of the top of a report."""
    import sys

    page, picture = Path(sys.argv[1]), Path(sys.argv[2])
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (1280, 1400)
    with Chromium(width, height) as chromium:
        chromium.open(page)
        if chromium.evaluate(READY) != "true" or chromium.console_errors():
            raise SystemExit(f"{page}: not drawn: {chromium.console_errors()}")
        chromium.screenshot(picture, width, height)


if __name__ == "__main__":
    main()
