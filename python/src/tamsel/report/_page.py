"""The report as one HTML page: the tables in HTML, the plots as Plotly
figures drawn by the plotly.js embedded in the page, so that it opens
offline. Everything that comes from the capture is escaped for where it
goes: HTML text and attributes, and JSON inside a script element."""

from __future__ import annotations

import datetime
import html
import json
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import plotly
import plotly.io

from .._reader import CaptureFile
from ._analysis import MOST_MOMENTS, PACKET_LABELS, SUMMARY_NAMES, SUMMARY_ORDER, Analysis
from ._figures import Plot, TimeAxis

_KIND_ORDER = ("CMD", "RES", "ERR", "EV", "SERV", "CRM", "DAQ", "STIM", "COMMENT", "OTHER", "EMPTY")
_CLOCK_TEXT = {
    "switch_on": "milliseconds since capture was switched on",
    "monitor_start": "milliseconds since the monitor started (capture was already on)",
    "raw_tick": "raw ticks (milliseconds since the system started)",
    "first_frame": "milliseconds since the first frame (pcapng does not say when capture was switched on)",
}
# Around a command shown on the timeline: this many times its latency each side, and at least this much.
_WINDOW_LATENCIES = 4
_LEAST_WINDOW_MS = 50


def seconds(ms: int) -> str:
    """Milliseconds as the monitor writes seconds: 12.345, -0.020."""
    sign = "-" if ms < 0 else ""
    magnitude = abs(ms)
    return f"{sign}{magnitude // 1000}.{magnitude % 1000:03d}"


def _e(value: object) -> str:
    return html.escape(str(value), quote=True)


def script_json(value: str) -> str:
    """JSON that cannot end the script element it sits in, nor start markup."""
    return (
        value.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
        .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
    )


def _table(table_id: str, head: Sequence[str], rows: Iterable[Sequence[str]], numeric: Iterable[int] = ()) -> str:
    """A table of cells of HTML (escaped by the caller); the columns numbered
    in `numeric` hold numbers, aligned right."""
    numbers = set(numeric)
    out = [f'<table id="{_e(table_id)}"><thead><tr>']
    out += [f"<th>{_e(cell)}</th>" for cell in head]
    out.append("</tr></thead><tbody>")
    for row in rows:
        out.append("<tr>")
        for index, cell in enumerate(row):
            css = ' class="n"' if index in numbers else ""
            out.append(f"<td{css}>{cell}</td>")
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def _link(from_ms: float, to_ms: float, text: str) -> str:
    return (f'<a href="#timeline" class="show" data-from="{from_ms / 1000:.3f}" data-to="{to_ms / 1000:.3f}">'
            f"{_e(text)}</a>")


def _window(at_ms: int, latency_ms: int) -> Tuple[float, float]:
    half = max(_WINDOW_LATENCIES * latency_ms, _LEAST_WINDOW_MS)
    return at_ms - latency_ms - half, at_ms + half


def _plot(plot: Optional[Plot]) -> str:
    if plot is None:
        return ""
    css = "plot time-plot" if plot.over_time else "plot"
    notes = "".join(f"<li>{_e(note)}</li>" for note in plot.notes)
    return f'<div id="{_e(plot.id)}" class="{css}"></div>' + (f'<ul class="notes">{notes}</ul>' if notes else "")


def _start_text(capture: CaptureFile, analysis: Analysis, modified: Optional[float]) -> str:
    if capture.started_at is not None:
        local = capture.started_at.astimezone()
        return _e(f"{local:%Y-%m-%d %H:%M:%S}.{local.microsecond // 1000:03d} {local:%z}") + " (its first frame)"
    if capture.format == "jsonl" and modified is not None and analysis.last_ms is not None and \
            analysis.clock != "raw_tick":
        estimate = datetime.datetime.fromtimestamp(modified - analysis.last_ms / 1000).astimezone()
        return (_e(f"about {estimate:%Y-%m-%d %H:%M:%S %z}")
                + " (the file's modification time less its last record's time: jsonl carries no wall-clock time)")
    return "not recorded in the file"


def summary(capture: CaptureFile, analysis: Analysis, modified: Optional[float]) -> str:
    facts: List[Tuple[str, str, str]] = [
        ("file", "File", f"{_e(capture.path)} ({capture.format}, {capture.size} bytes)"),
        ("read", "Read", "whole" if capture.cut_short is None else
         f'<span class="warning">cut short: {_e(capture.cut_short)}; the report ends at its last whole record</span>'),
        ("start", "Start", _start_text(capture, analysis, modified)),
    ]
    if analysis.first_ms is not None and analysis.last_ms is not None:
        facts.append(("span", "Span", _e(f"{seconds(analysis.span_ms)} s, from {seconds(analysis.first_ms)} s to "
                                        f"{seconds(analysis.last_ms)} s")))
    else:
        facts.append(("span", "Span", "nothing in the capture"))
    facts.append(("clock", "Times", _e(_CLOCK_TEXT.get(analysis.clock, analysis.clock))))
    counts = ", ".join(f"{name} {analysis.by_source[source]}" for name, source in zip(SUMMARY_NAMES, SUMMARY_ORDER))
    facts += [
        ("records", "Records", f"{analysis.records} ({_e(counts)})"),
        ("payload-bytes", "Payload bytes", str(analysis.payload_bytes)),
        ("overflow-runs", "Overflow runs", str(len(analysis.overflow_ms))),
        ("unanswered", "Unanswered commands", str(len(analysis.timeouts))),
        ("errors", "Errors", str(analysis.error_count)),
        ("comments", "Comments", str(len(analysis.comments))),
    ]
    rows = "".join(f'<tr><th>{title}</th><td id="fact-{key}">{value}</td></tr>' for key, title, value in facts)
    out = [f'<table id="facts" class="facts">{rows}</table>']
    kinds = [kind for kind in _KIND_ORDER if any(key[1] == kind for key in analysis.by_source_kind)]
    kinds += sorted({key[1] for key in analysis.by_source_kind} - set(kinds))
    if kinds:
        body = []
        for name, source in zip(SUMMARY_NAMES, SUMMARY_ORDER):
            if analysis.by_source[source] == 0:
                continue
            cells = [_e(name)] + [str(analysis.by_source_kind.get((source, kind), 0)) for kind in kinds]
            body.append(cells + [str(analysis.by_source[source])])
        out.append("<h3>Records by direction and kind</h3>")
        out.append(_table("records-by-kind", ["direction"] + kinds + ["all"], body, range(1, len(kinds) + 2)))
    if analysis.notes:
        notes = [[seconds(t), _e(kind), _e(text)] for t, kind, text in analysis.notes[:MOST_MOMENTS]]
        out.append("<h3>Notes of the decoder</h3>")
        out.append(_table("notes", ["s", "kind", "text"], notes, [0]))
    return "".join(out)


def commands_table(analysis: Analysis) -> str:
    rows = []
    for command, figures in sorted(analysis.commands.items()):
        quantiles = figures.quantiles()
        p50, p99, longest = (str(q) for q in quantiles) if quantiles else ("-", "-", "-")
        errors = ", ".join(f"{name} {count}" for name, count in sorted(figures.errors.items())) or "-"
        rows.append([_e(command), str(figures.sent), str(figures.overlapped), str(figures.unanswered), p50, p99,
                     longest, _e(errors)])
    head = ["command", "sent", "overlapped", "unanswered", "p50 ms", "p99 ms", "max ms", "errors"]
    return _table("commands", head, rows, range(1, 7))


def slowest_table(analysis: Analysis) -> str:
    rows = []
    for rank, (latency, at_ms, sent_ms, command) in enumerate(analysis.slowest, 1):
        start, end = _window(at_ms, latency)
        rows.append([str(rank), _e(command), str(latency), seconds(sent_ms), seconds(at_ms),
                     _link(start, end, "on the timeline")])
    return _table("slowest", ["#", "command", "latency ms", "sent at s", "answered at s", ""], rows, [0, 2, 3, 4])


def errors_table(analysis: Analysis) -> str:
    rows = []
    for (protocol, name), figures in sorted(analysis.errors.items(), key=lambda item: (-item[1].count, item[0])):
        after = ", ".join(f"{command} {count}" for command, count in
                          sorted(figures.after.items(), key=lambda item: (-item[1], item[0])))
        first, last = figures.times[0][0], figures.times[-1][0]
        when = _link(*_window(first, 0), seconds(first))
        if last != first:
            when += " … " + _link(*_window(last, 0), seconds(last))
        code = "-" if figures.code is None else f"0x{figures.code:02X}"
        rows.append([_e(f"{protocol} {name}"), code, str(figures.count), _e(after), when])
    return _table("errors-table", ["error", "code", "count", "after", "when (first … last, s)"], rows, [2])


def packets_table(analysis: Analysis) -> str:
    rows = []
    for (which, pid), figures in sorted(analysis.packets.items()):
        span = figures.last - figures.first
        rate = f"{(figures.count - 1) * 1000 / span:.1f}" if span > 0 else "-"
        rows.append([_e(f"{PACKET_LABELS[which]} {pid}"), str(figures.count), seconds(figures.first),
                     seconds(figures.last), rate])
    return _table("packets", ["packets of", "count", "first s", "last s", "per second"], rows, range(1, 5))


def daq_lists_table(analysis: Analysis) -> str:
    rows = []
    for (protocol, direction, number), figures in sorted(analysis.daq_lists.items()):
        span = (figures.cycle_ms[-1] - figures.cycle_ms[0]) if figures.cycles > 1 else 0
        rate = f"{(figures.cycles - 1) * 1000 / span:.1f}" if span > 0 else "-"
        faults = ", ".join(f"{kind} {count}" for kind, count in sorted(figures.faults.items())) or "-"
        rows.append([_e(f"{protocol} {direction} list {number}"), str(figures.packets), str(figures.cycles),
                     str(len(figures.incomplete_ms)), str(len(figures.overload_ms)), rate, seconds(figures.first),
                     seconds(figures.last), _e(faults)])
    head = ["DAQ list", "packets", "cycles", "incomplete", "overloads", "cycles/s (mean)", "first s", "last s",
            "faults"]
    return _table("daq-lists", head, rows, range(1, 8))


def moments_table(analysis: Analysis) -> str:
    rows = [[seconds(t), _e(what)] for t, what in analysis.moments]
    if analysis.moments_left_out:
        rows.append(["…", _e(f"and {analysis.moments_left_out} more")])
    return _table("moments", ["s", "what"], rows, [0])


def signals_table(analysis: Analysis) -> str:
    rows = []
    for label, series in sorted(analysis.signals.items()):
        values = series.values
        rows.append([_e(label), _e(series.unit or "-"), str(len(values)), f"{min(values):g}", f"{max(values):g}",
                     seconds(series.times[0]), seconds(series.times[-1])])
    return _table("signals-table", ["signal", "unit", "samples", "lowest", "highest", "first s", "last s"], rows,
                  range(2, 7))


def _none(text: str) -> str:
    return f'<p class="none">{_e(text)}</p>'


def _asset(name: str) -> str:
    return (Path(__file__).parent / name).read_text(encoding="utf-8")


def figures_json(plots: List[Plot], axis: TimeAxis) -> str:
    """The plots for the page's script: their data and layouts, and the
    template they share, once."""
    template: Optional[str] = None
    entries = []
    for plot in plots:
        figure = json.loads(plotly.io.to_json(plot.figure, validate=False))
        layout_template = figure["layout"].pop("template", None)
        if template is None and layout_template is not None:
            template = json.dumps(layout_template, separators=(",", ":"))
        entries.append('{"id":%s,"overTime":%s,"figure":%s}' % (
            json.dumps(plot.id), "true" if plot.over_time else "false",
            json.dumps(figure, separators=(",", ":"), ensure_ascii=False)))
    time_range = [round(value, 3) for value in axis.range()]
    return '{"template":%s,"timeRange":%s,"plots":[%s]}' % (template or "null", json.dumps(time_range),
                                                            ",".join(entries))


def page(capture: CaptureFile, analysis: Analysis, plots: Dict[str, Any], version: str,
         modified: Optional[float]) -> str:
    axis: TimeAxis = plots["axis"]
    drawn: List[Plot] = [plot for plot in (plots["timeline"], plots["latency_distribution"],
                                            plots["latency_over_time"], plots["errors"], plots["daq"])
                         if plot is not None] + plots["signals"]
    sections = []
    sections.append(("summary", "Summary", summary(capture, analysis, modified)))

    if plots["timeline"] is not None:
        timeline = _plot(plots["timeline"])
        timeline = ("<p>Records per second by direction, and below them every error, unanswered command (TIMEOUT), "
                    "overflow run, EV_DAQ_OVERLOAD, EV_SESSION_TERMINATED and comment. Zooming one plot over time "
                    "zooms them all; a double click shows the whole capture again.</p>" + timeline)
    else:
        timeline = _none("The capture holds no records.")
    sections.append(("timeline", "Timeline", timeline))

    if analysis.commands:
        latency = commands_table(analysis) + _plot(plots["latency_distribution"]) + \
            _plot(plots["latency_over_time"])
        if analysis.slowest:
            latency += "<h3>The slowest answers</h3>" + slowest_table(analysis)
    else:
        latency = _none("No commands in this capture.")
    sections.append(("latency", "Command latency", latency))

    errors = (errors_table(analysis) + _plot(plots["errors"])) if analysis.errors else _none("No errors.")
    sections.append(("errors", "Errors", errors))

    daq_parts = []
    if analysis.daq_lists:
        daq_parts.append(daq_lists_table(analysis))
    if analysis.packets:
        daq_parts.append("<h3>Packets by identifier</h3>" + packets_table(analysis))
    daq_parts.append(_plot(plots["daq"]) if plots["daq"] is not None else _none("No DAQ or STIM packets."))
    daq_parts.append("<h3>Overloads, terminations and overflow runs</h3>" +
                     (moments_table(analysis) if analysis.moments else _none("None.")))
    sections.append(("daq", "DAQ", "".join(daq_parts)))

    if analysis.signals:
        signal_parts = [signals_table(analysis)]
        units = sorted({series.unit or "" for series in analysis.signals.values()})
        for unit, plot in zip(units, plots["signals"]):
            signal_parts.append(f"<h3>{_e(unit or 'No unit')}</h3>" + _plot(plot))
        signals = "".join(signal_parts)
    else:
        signals = _none("No decoded signal values: the capture's DAQ packets carry none.")
    sections.append(("signals", "Signals", signals))

    nav = "".join(f'<a href="#{key}">{_e(title)}</a>' for key, title, _ in sections)
    body = "".join(f'<section id="{key}"><h2>{_e(title)}</h2>{content}</section>' for key, title, content in sections)
    thinning = (
        "How the plots are drawn: counts are per bin of the width each plot names; a series with more than four "
        f"samples per slice keeps, of each of {plots['buckets']} slices of the capture, its first, lowest, highest "
        "and last sample, so that peaks and dips stay, and its line breaks where its samples pause, so that gaps "
        "stay; event marks are never thinned. Hovering a point shows its exact value."
    )
    name = capture.path
    return "".join([
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        f"<title>{_e('Tamsel report: ' + name)}</title>",
        f"<style>{_asset('report.css')}</style>",
        f'<script>{plotly.offline.get_plotlyjs()}</script>',
        "</head><body>",
        f"<header><h1>{_e(name)}</h1><nav>{nav}</nav></header>",
        f"<main>{body}</main>",
        f'<footer><p id="thinning">{_e(thinning)}</p>',
        f"<p>Made by tamsel-report {_e(version)} with plotly.js {_e(_plotly_js_version())}.</p></footer>",
        f'<script type="application/json" id="tamsel-figures">{script_json(figures_json(drawn, axis))}</script>',
        f"<script>{_asset('report.js')}</script>",
        "</body></html>\n",
    ])


def _plotly_js_version() -> str:
    try:
        from plotly.offline import get_plotlyjs_version

        return str(get_plotlyjs_version())
    except ImportError:  # pragma: no cover - every Plotly of 4.x and later has it
        return "?"
