"""The report as a person looks at it, in headless Chromium: the page loads
from file:// with no request leaving it and no error in its console, every
plot holds its traces (read through the page's JavaScript, not its HTML),
its numbers are the monitor's --stats for the same capture, the plots over
time zoom together, and the awkward captures (empty, only comments, cut
short) make pages that work too."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path
from typing import Any, Dict, Iterator, List, Tuple

import pytest

import daq_capture
import tamsel
from browser import READY, Chromium
from support import TOOL_TIMEOUT, Monitor, produce_elsewhere, tool
from tamsel.report import main
from test_pairing import AWKWARD

T = tamsel.TrafficType

PLOTS = """Array.from(document.querySelectorAll(".js-plotly-plot")).map(plot => ({
  id: plot.id,
  overTime: plot.classList.contains("time-plot"),
  drawn: plot.querySelectorAll(".plot .trace").length,
  traces: plot.data.map(trace => ({
    name: trace.name,
    type: trace.type,
    x: Array.from(trace.x || []),
    y: Array.from(trace.y || []),
    text: trace.text === undefined ? null : Array.from(trace.text),
    hovertext: trace.hovertext === undefined ? null : Array.from(trace.hovertext),
  })),
}))"""

RANGES = """Array.from(document.querySelectorAll(".time-plot")).map(plot =>
  Object.keys(plot.layout).filter(key => /^xaxis\\d*$/.test(key)).map(key => plot.layout[key].range))"""


def table(name: str) -> str:
    return (f"Array.from(document.querySelectorAll('#{name} tbody tr')).map(row => "
            "Array.from(row.cells).map(cell => cell.textContent))")


@pytest.fixture(scope="module")
def browser() -> Iterator[Chromium]:
    with Chromium() as chromium:
        yield chromium


def show(browser: Chromium, page: Path) -> Dict[str, Any]:
    """Opens the page, waits until its plots are drawn, and says what it did."""
    url = browser.open(page)
    assert browser.evaluate(READY) == "true"
    outside = [request for request in browser.requests() if request != url and not request.startswith("data:")]
    assert outside == [], "requests left the page"
    assert browser.console_errors() == []
    plots = browser.evaluate(PLOTS)
    for plot in plots:
        assert plot["drawn"] == len(plot["traces"]) > 0, plot["id"]
        for trace in plot["traces"]:
            assert trace["x"] or trace["y"], (plot["id"], trace["name"])
    return {plot["id"]: plot for plot in plots}


def report_of(capture: Path, *arguments: str) -> Path:
    page = capture.with_suffix(".html")
    assert main([str(capture), "-o", str(page), "-q", *arguments]) == 0
    return page


def names(plot: Dict[str, Any]) -> List[str]:
    return [trace["name"] for trace in plot["traces"]]


# What --stats prints, row by row.
COMMAND_ROW = re.compile(r"^  (.+?) +(\d+) +(\d+) +(\d+)  +(\S+) +(\S+) +(\S+)  (.*)$")
PACKET_ROW = re.compile(r"^  (.+?) +(\d+) +(\S+) +(\S+) +(\S+)$")
MOMENT_ROW = re.compile(r"^ +(\S+) s  (.+)$")
SUMMARY = re.compile(r"tamsel-monitor: (\d+) records in .*?: (.*); (\d+) payload bytes; (\d+) overflow runs?$", re.M)


def stats_of(said: str) -> Dict[str, Any]:
    sections: Dict[str, List[List[str]]] = {"commands": [], "packets": [], "moments": []}
    section = ""
    for line in said.split("tamsel-monitor: session statistics\n", 1)[1].splitlines():
        if line.startswith("tamsel-monitor: "):
            break
        if not line.startswith(" "):
            section = {"commands:": "commands", "DAQ and STIM packets:": "packets"}.get(line, "moments")
            continue
        pattern = {"commands": COMMAND_ROW, "packets": PACKET_ROW, "moments": MOMENT_ROW}[section]
        found = pattern.match(line)
        if found and not line.startswith(("  command ", "  packets of ")):
            sections[section].append(list(found.groups()))
    summary = SUMMARY.search(said)
    assert summary, said
    sections["records"] = int(summary.group(1))
    sections["by_source"] = summary.group(2)
    sections["payload_bytes"] = int(summary.group(3))
    sections["overflow_runs"] = int(summary.group(4))
    return sections


@pytest.fixture(scope="module")
def session(tmp_path_factory: pytest.TempPathFactory) -> Tuple[Path, Dict[str, Any]]:
    """The simulator's session with the awkward packets after it and the
    events the timeline marks, as the monitor's jsonl, and its --stats (a
    timeout of 1 ms leaves many commands unanswered)."""
    directory = tmp_path_factory.mktemp("session")
    capture = directory / "session.jsonl"
    monitor = Monitor(capture, "--format", "jsonl", "--stats", "--timeout", "1")
    try:
        run = subprocess.run([tool("tamsel-sim"), "--duration", "0.5", "--rate", "40"], capture_output=True,
                             timeout=TOOL_TIMEOUT)
        assert run.returncode == 0, run.stderr
        produce_elsewhere(AWKWARD + [
            (T.XcpFromSlave, b"\xfd\x06"),  # EV_DAQ_OVERLOAD
            (T.CcpFromMaster, b"\x0f\x21\x00\x00\x00\x00\x00\x00"),  # CCP UPLOAD ctr=33
            (T.CcpFromSlave, b"\xff\x33\x21\x00\x00\x00\x00\x00"),  # a refusal
            (T.XcpFromSlave, b"\xfd\x07"),  # EV_SESSION_TERMINATED
        ])
    finally:
        monitor.stop()
    return capture, stats_of(monitor.said.decode())


def test_the_page_shows_every_plot_with_its_traces(browser: Chromium, session: Tuple[Path, Dict[str, Any]]) -> None:
    capture, stats = session
    plots = show(browser, report_of(capture))
    rows = list(tamsel.read(capture))
    signal_plots = {id for id in plots if id.startswith("fig-signals-")}
    assert signal_plots, "the simulator's DAQ is decoded into signals"
    assert set(plots) - signal_plots == {"fig-timeline", "fig-latency-distribution", "fig-latency-time", "fig-errors",
                                         "fig-daq"}

    directions = [name for name, count in re.findall(r"(\D+?) (\d+)(?:, |$)", stats["by_source"]) if int(count)]
    timeline = names(plots["fig-timeline"])
    assert timeline[: len(directions)] == [d.replace("comments", "comment") for d in directions]
    timeouts = [row for row in rows if row.kind == "TIMEOUT"]
    errors = [row for row in rows if row.kind == "ERR" or (row.kind == "CRM" and row.code != 0)]
    comments = [row for row in rows if row.kind == "COMMENT"]
    assert timeline[len(directions):] == [f"errors ({len(errors)})", f"TIMEOUT ({len(timeouts)})",
                                          "EV_DAQ_OVERLOAD (1)", "EV_SESSION_TERMINATED (1)",
                                          f"comments ({len(comments)})"]
    # Every mark is drawn, at its record's time.
    marks = {trace["name"].split(" (")[0]: trace for trace in plots["fig-timeline"]["traces"]}
    assert marks["TIMEOUT"]["x"] == [row.time_ms / 1000 for row in timeouts] and len(timeouts) > 250
    assert marks["errors"]["x"] == [row.time_ms / 1000 for row in errors]
    assert marks["comments"]["hovertext"] == [row.text for row in comments]

    answered = sorted({f"{'CCP' if row.type == 4 else 'XCP'} {row.answers}" for row in rows
                       if row.answers and row.latency_ms is not None})
    assert names(plots["fig-latency-time"]) == answered
    assert names(plots["fig-latency-distribution"]) == answered + ["p99"]
    assert names(plots["fig-errors"]) == sorted({f"{'CCP' if row.type == 4 else 'XCP'} {row.name} "
                                                 f"({sum(1 for e in errors if e.name == row.name)})"
                                                 for row in errors})
    # The simulator's DAQ lists, decoded: a rate of cycles for each.
    lists = sorted({("CCP" if row.type == 4 else "XCP", row.kind, row.daq_list) for row in rows
                    if row.daq_list is not None})
    assert len(lists) >= 3
    traces = [trace["name"] for trace in plots["fig-daq"]["traces"]]
    assert traces[: len(lists)] == [f"{protocol} {direction} list {number}" for protocol, direction, number in lists]


def test_the_numbers_are_the_monitors_stats(browser: Chromium, session: Tuple[Path, Dict[str, Any]]) -> None:
    capture, stats = session
    show(browser, report_of(capture))
    assert browser.evaluate(table("commands")) == stats["commands"]
    assert browser.evaluate(table("packets")) == stats["packets"]
    assert browser.evaluate(table("moments")) == stats["moments"]
    assert sum(int(row[3]) for row in stats["commands"]) > 250 and sum(int(row[2]) for row in stats["commands"]) > 0
    facts = {row[0]: row[1] for row in browser.evaluate(
        "Array.from(document.querySelectorAll('#facts tr')).map(row => [row.cells[0].id, row.cells[0].textContent])"
        .replace("row.cells[0].id, row.cells[0].textContent", "row.cells[1].id, row.cells[1].textContent"))}
    assert facts["fact-records"] == f"{stats['records']} ({stats['by_source']})"
    assert facts["fact-payload-bytes"] == str(stats["payload_bytes"])
    assert facts["fact-overflow-runs"] == str(stats["overflow_runs"])
    assert facts["fact-unanswered"] == str(sum(int(row[3]) for row in stats["commands"]))


def test_zooming_one_plot_over_time_zooms_them_all(browser: Chromium, session: Tuple[Path, Dict[str, Any]]) -> None:
    capture, _ = session
    show(browser, report_of(capture))
    settled = """new Promise(resolve => {
      const look = (tries) => {
        const ranges = %s.flat();
        const same = ranges.every(r => JSON.stringify(r) === JSON.stringify(ranges[0]));
        if (same || tries === 0) resolve(ranges); else setTimeout(() => look(tries - 1), 20);
      };
      look(500);
    })""" % RANGES
    for plot in ("fig-latency-time", "fig-timeline", "fig-daq"):
        browser.evaluate(f"Plotly.relayout('{plot}', {{'xaxis.range': [0.25, 0.5]}}).then(() => true)")
        ranges = browser.evaluate(settled)
        assert len(ranges) >= 5 and all(r == [0.25, 0.5] for r in ranges), (plot, ranges)
    # A double click shows the whole capture in every plot.
    whole = browser.evaluate("JSON.parse(document.getElementById('tamsel-figures').textContent).timeRange")
    browser.evaluate("Plotly.relayout('fig-errors', {'xaxis.autorange': true}).then(() => true)")
    assert all(r == whole for r in browser.evaluate(settled))
    # The slowest answer's link shows its moment in every plot.
    link = browser.evaluate("(() => { const a = document.querySelector('#slowest a'); a.click(); "
                            "return [Number(a.dataset.from), Number(a.dataset.to)]; })()")
    assert link[0] < link[1] and all(r == link for r in browser.evaluate(settled))
    sent, answered = browser.evaluate(table("slowest"))[0][3:5]
    assert link[0] < float(sent) <= float(answered) < link[1]


def test_daq_lists_and_signals_from_the_decoders_fields(browser: Chromium, tmp_path: Path) -> None:
    capture = tmp_path / "daq.jsonl"
    daq_capture.write(capture)
    plots = show(browser, report_of(capture))
    assert names(plots["fig-daq"]) == ["XCP DAQ list 0", "XCP DAQ list 1", "XCP DAQ list 0 incomplete (1)",
                                       "XCP DAQ list 0 overload (1)", "EV_DAQ_OVERLOAD (1)"]
    lists = browser.evaluate(table("daq-lists"))
    # The mean rate counts the pause in.
    assert [row[:6] for row in lists] == [["XCP DAQ list 0", "11199", "5600", "1", "1", "186.7"],
                                          ["XCP DAQ list 1", "280", "280", "0", "0", "9.3"]]
    # A list's rate: 200 cycles a second, and none in its pause.
    rate = plots["fig-daq"]["traces"][0]
    during = [y for x, y in zip(rate["x"], rate["y"]) if 12.2 <= x < 13.8]
    assert set(during) == {0} and max(rate["y"]) == 200

    # One plot per unit, each signal named by the A2L or by its address.
    signals = {tuple(names(plot)): plot for id, plot in plots.items() if id.startswith("fig-signals-")}
    assert set(signals) == {("0x20001104",), ("Throttle",), ("CoolantTemp",), ("EngineSpeed",)}
    (speed,) = signals[("EngineSpeed",)]["traces"]
    values = [y for y in speed["y"] if y is not None]
    assert len(values) < 4000  # thinned, and says so
    assert (max(values), min(values)) == (daq_capture.PEAK_RPM, daq_capture.DIP_RPM)
    (gap,) = [i for i, x in enumerate(speed["x"]) if x is None]
    assert speed["x"][gap - 1] < daq_capture.PAUSE_MS[0] / 1000 <= daq_capture.PAUSE_MS[1] / 1000 <= speed["x"][gap + 1]
    notes = browser.evaluate("Array.from(document.querySelectorAll('ul.notes li')).map(li => li.textContent)")
    assert f"samples drawn: {len(values)} of 5600: of each signal in each of 1000 slices of the capture, the first, " \
           "the lowest, the highest and the last" in notes
    headings = browser.evaluate("Array.from(document.querySelectorAll('#signals h3')).map(h => h.textContent)")
    assert headings == ["No unit", "%", "rpm", daq_capture.COOLANT_UNIT]
    assert [row[1] for row in browser.evaluate(table("signals-table"))] == ["-", daq_capture.COOLANT_UNIT, "rpm", "%"]
    (throttle,) = signals[("Throttle",)]["traces"]
    assert "wide open" in throttle["text"]
    overflow = [t for t in plots["fig-timeline"]["traces"] if t["name"].startswith("overflow runs")]
    assert overflow[0]["x"] == [daq_capture.OVERFLOW_MS / 1000]


INJECTED = '</script><script>document.title="x"</script><b>bold</b> & "quoted"'


@pytest.mark.parametrize("case", ["empty", "only comments", "cut short"])
def test_awkward_captures_make_pages_that_work(browser: Chromium, tmp_path: Path, case: str) -> None:
    capture = tmp_path / "capture.jsonl"
    if case == "empty":
        capture.write_bytes(b"")
    else:
        monitor = Monitor(capture, "--format", "jsonl")
        try:
            produce_elsewhere([(T.Comment, b"phase 1\x00"), (T.Comment, INJECTED.encode() + b"\x00"),
                               (T.Comment, b"phase 2\x00")])
        finally:
            monitor.stop()
        if case == "cut short":
            capture.write_bytes(capture.read_bytes()[:-20])
    plots = show(browser, report_of(capture))
    title = browser.evaluate("document.title")
    assert title == f"Tamsel report: {capture}"
    assert browser.evaluate("document.querySelectorAll('main b, main script').length") == 0
    read = browser.evaluate("document.getElementById('fact-read').textContent")
    if case == "empty":
        assert plots == {}
        assert "The capture holds no records." in browser.evaluate("document.getElementById('timeline').textContent")
        assert read == "whole"
        return
    (comments,) = [t for t in plots["fig-timeline"]["traces"] if t["name"].startswith("comments")]
    expected = ["phase 1", INJECTED, "phase 2"][: 3 if case == "only comments" else 2]
    assert [t["name"] for t in plots["fig-timeline"]["traces"]] == ["comment", f"comments ({len(expected)})"]
    assert comments["hovertext"] == expected
    assert comments["text"] == [text if len(text) <= 32 else text[:31] + "…" for text in expected]
    if case == "cut short":
        assert read.startswith("cut short: its last line (line 3,")
    else:
        assert read == "whole"
