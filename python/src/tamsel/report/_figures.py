"""The report's plots, as Plotly figures: the timeline of records per second
with the events that matter, the commands' latencies, the errors, the DAQ
lists' rates and the signals' values. Every plot over time shares one time
axis: the page zooms them together."""

from __future__ import annotations

from array import array
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

import plotly.graph_objects as go
from plotly.subplots import make_subplots

from ._analysis import PACKET_LABELS, SOURCE_LABELS, SUMMARY_ORDER, Analysis, percentile
from ._thinning import bin_width_ms, counts_per_bin, median_step, point_budget, thin, width_text

# Samples drawn by all thinned traces together (about 14 bytes of the page each).
POINT_BUDGET = 60000
# Hover texts kept for this many marks of each kind; the marks themselves, all.
MOST_MARK_TEXTS = 5000
# Comments beyond this many are marks with their text in the hover only.
MOST_COMMENT_LABELS = 60
COMMENT_LABEL_CHARACTERS = 32

_CLOCK_WORDS = {
    "switch_on": "since switch-on",
    "monitor_start": "since the monitor's start",
    "raw_tick": "raw ticks",
    "first_frame": "since the first frame",
}
_MARK_STYLES = {
    "errors": dict(symbol="x", color="#d62728", size=9),
    "TIMEOUT": dict(symbol="hourglass", color="#ff7f0e", size=10),
    "overflow runs": dict(symbol="triangle-down", color="#111111", size=10),
    "EV_DAQ_OVERLOAD": dict(symbol="diamond", color="#9467bd", size=9),
    "EV_SESSION_TERMINATED": dict(symbol="square", color="#8c564b", size=9),
    "comments": dict(symbol="circle", color="#1f77b4", size=7),
    # a DAQ list's
    "incomplete": dict(symbol="x", color="#ff7f0e", size=9),
    "overload": dict(symbol="diamond-open", color="#9467bd", size=9),
}
_DEFAULT_MARK = dict(symbol="circle", color="#444444", size=8)


@dataclass
class Plot:
    """One figure of the page and what the page says about its drawing."""

    id: str
    figure: go.Figure
    over_time: bool
    notes: List[str] = field(default_factory=list)


@dataclass
class TimeAxis:
    first_ms: int
    last_ms: int
    width_ms: int
    bins: int
    title: str

    def with_bins_of(self, width_ms: int) -> "TimeAxis":
        return TimeAxis(self.first_ms, self.last_ms, width_ms, (self.last_ms - self.first_ms) // width_ms + 1,
                        self.title)

    def range(self) -> List[float]:
        pad = max((self.last_ms - self.first_ms) * 0.01, 1)
        return [round((self.first_ms - pad) / 1000, 3), round((self.last_ms + pad) / 1000, 3)]

    def bin_starts(self) -> List[float]:
        return [round((self.first_ms + i * self.width_ms) / 1000, 3) for i in range(self.bins)]

    def rates(self, times_ms: Sequence[int]) -> List[float]:
        per_second = 1000 / self.width_ms
        return [_compact(count * per_second) for count in counts_per_bin(times_ms, self.first_ms, self.width_ms,
                                                                           self.bins)]


def time_axis(analysis: Analysis) -> TimeAxis:
    first = analysis.first_ms or 0
    last = analysis.last_ms if analysis.last_ms is not None else first
    width = bin_width_ms(last - first)
    title = f"time (s, {_CLOCK_WORDS.get(analysis.clock, analysis.clock)})"
    return TimeAxis(first, last, width, (last - first) // width + 1, title)


def _compact(value: float) -> float:
    """An integral value as an int: shorter on the page."""
    return int(value) if float(value).is_integer() else round(value, 6)


def _seconds(ms: int) -> float:
    return round(ms / 1000, 3)


def _time_layout(figure: go.Figure, axis: TimeAxis, height: int, rows: int = 1, **more: Any) -> None:
    layout: Dict[str, Any] = dict(
        template="plotly_white",
        height=height,
        margin=dict(l=70, r=20, t=30, b=50),
        legend=dict(orientation="h", y=1.02, yanchor="bottom", x=0, xanchor="left"),
    )
    layout.update(more)
    figure.update_layout(**layout)
    figure.update_xaxes(range=axis.range())
    if rows == 1:
        figure.update_xaxes(title_text=axis.title)
    else:
        figure.update_xaxes(title_text=axis.title, row=rows, col=1)


def _shorten(text: str, characters: int) -> str:
    return text if len(text) <= characters else text[: characters - 1] + "…"


class _Marks:
    """Event marks on rows of their own, one row per kind of event."""

    def __init__(self) -> None:
        self.rows: List[Tuple[str, List[float], Optional[List[str]], Optional[List[str]]]] = []
        self.notes: List[str] = []

    def add(self, kind: str, times_ms: Sequence[int], texts: Optional[Sequence[str]] = None,
            labels: Optional[Sequence[str]] = None) -> None:
        if not times_ms:
            return
        hover: Optional[List[str]] = None
        if texts is not None:
            hover = [_shorten(text, 200) for text in texts[:MOST_MARK_TEXTS]]
            if len(texts) > MOST_MARK_TEXTS:
                hover += [kind] * (len(texts) - MOST_MARK_TEXTS)
                self.notes.append(f"{kind}: the first {MOST_MARK_TEXTS} of {len(texts)} marks say what they are "
                                  "when hovered; every one is drawn")
        self.rows.append((kind, [_seconds(t) for t in times_ms], hover, list(labels) if labels else None))

    def height(self) -> int:
        """Pixels for the rows of marks: more where labels stand."""
        return 34 * len(self.rows) + (70 if any(labels for _, _, _, labels in self.rows) else 0)

    def traces(self, figure: go.Figure, row: int) -> None:
        span = max((max(x) - min(x) for _, x, _, _ in self.rows), default=0.0)
        end = max((max(x) for _, x, _, _ in self.rows), default=0.0)
        for position, (kind, x, hover, labels) in enumerate(self.rows):
            # A DAQ list's marks by their last word: "XCP DAQ list 0 overload".
            style = _MARK_STYLES.get(kind) or _MARK_STYLES.get(kind.rsplit(" ", 1)[-1]) or _DEFAULT_MARK
            figure.add_trace(
                go.Scatter(
                    x=x,
                    y=_staggered(x, position, span) if labels else [position] * len(x),
                    mode="markers+text" if labels else "markers",
                    text=labels,
                    # Labels to the right of their marks, but near the end to the left.
                    textposition=[("top right" if time < end - span / 5 else "top left") for time in x]
                    if labels else None,
                    textfont=dict(size=10),
                    hovertext=hover,
                    hovertemplate=("%{hovertext}<br>" if hover else "") + "%{x:.3f} s<extra>" + kind + "</extra>",
                    marker=dict(symbol=style["symbol"], color=style["color"], size=style["size"]),
                    name=f"{kind} ({len(x)})",
                    legendgroup="marks",
                    showlegend=True,
                ),
                row=row,
                col=1,
            )
        figure.update_yaxes(
            tickmode="array",
            tickvals=list(range(len(self.rows))),
            ticktext=[kind for kind, _, _, _ in self.rows],
            range=[-0.6, len(self.rows) - 0.2 + (0.66 if self.rows[-1][3] else 0)],
            fixedrange=True,
            row=row,
            col=1,
        )


def _staggered(x: Sequence[float], position: int, span: float) -> List[float]:
    """Heights for labelled marks: a mark close after the last one goes a
    step higher (four steps, then round again), so that labels of marks
    close in time do not all print over each other."""
    heights: List[float] = []
    level = 0
    previous: Optional[float] = None
    for time in x:
        if previous is not None and time - previous < span / 8:
            level = (level + 1) % 4
        else:
            level = 0
        heights.append(position + 0.22 * level)
        previous = time
    return heights


def timeline(analysis: Analysis, axis: TimeAxis) -> Plot:
    marks = _Marks()
    errors: List[Tuple[int, str]] = []
    for (protocol, name), figures in analysis.errors.items():
        errors += [(time_ms, f"{protocol} {name} after {after}") for time_ms, after in figures.times]
    errors.sort()
    marks.add("errors", [t for t, _ in errors], [text for _, text in errors])
    marks.add("TIMEOUT", [t for t, _, _ in analysis.timeouts],
              [f"{command}: {text}" for _, command, text in analysis.timeouts])
    marks.add("overflow runs", analysis.overflow_ms, ["records lost from here on"] * len(analysis.overflow_ms))
    marks.add("EV_DAQ_OVERLOAD", analysis.overloads_ms)
    marks.add("EV_SESSION_TERMINATED", analysis.terminations_ms)
    comments = analysis.comments
    labelled = len(comments) <= MOST_COMMENT_LABELS
    marks.add("comments", [t for t, _ in comments], [text for _, text in comments],
              [_shorten(text, COMMENT_LABEL_CHARACTERS) for _, text in comments] if labelled else None)
    notes = [f"records per second counted in bins of {width_text(axis.width_ms)}"]
    if not labelled:
        notes.append(f"{len(comments)} comments: more than {MOST_COMMENT_LABELS}, so each one's text shows when "
                     "its mark is hovered rather than beside it")
    notes += marks.notes

    rows = 2 if marks.rows else 1
    rates_height, marks_height = 260, marks.height()
    figure = make_subplots(rows=rows, cols=1, shared_xaxes=True, vertical_spacing=0.06,
                           row_heights=[rates_height, marks_height] if rows == 2 else None)
    x = axis.bin_starts()
    for source in SUMMARY_ORDER:
        times = analysis.times_by_source[source]
        if not times:
            continue
        figure.add_trace(
            go.Scatter(x=x, y=axis.rates(times), mode="lines", line_shape="hv", name=SOURCE_LABELS[source],
                       hovertemplate="%{y} records/s<extra>" + SOURCE_LABELS[source] + "</extra>"),
            row=1,
            col=1,
        )
    if rows == 2:
        marks.traces(figure, 2)
    figure.update_yaxes(title_text="records/s", rangemode="tozero", row=1, col=1)
    _time_layout(figure, axis, 110 + rates_height + marks_height, rows, hovermode="closest")
    return Plot("fig-timeline", figure, True, notes)


def latency_distribution(analysis: Analysis) -> Optional[Plot]:
    rows = []
    for command, figures in sorted(analysis.commands.items()):
        quantiles = figures.quantiles()
        if quantiles is None:
            continue
        total = figures.answers
        rows.append((command, percentile(figures.latencies, total, 0.25), quantiles[0],
                     percentile(figures.latencies, total, 0.75), quantiles[1], min(figures.latencies), quantiles[2]))
    if not rows:
        return None
    figure = go.Figure()
    for command, q1, p50, q3, p99, low, high in rows:
        figure.add_trace(
            go.Box(y=[command], q1=[q1], median=[p50], q3=[q3], lowerfence=[low], upperfence=[high],
                   orientation="h", name=command, showlegend=False, marker_color="#1f77b4", line_width=1.5)
        )
    figure.add_trace(
        go.Scatter(x=[row[4] for row in rows], y=[row[0] for row in rows], mode="markers", name="p99",
                   marker=dict(symbol="diamond", color="#d62728", size=9),
                   hovertemplate="p99 %{x} ms<extra>%{y}</extra>")
    )
    figure.update_xaxes(title_text="latency (ms)", rangemode="tozero")
    figure.update_yaxes(autorange="reversed", type="category")
    figure.update_layout(template="plotly_white", height=90 + 26 * len(rows), margin=dict(l=230, r=20, t=30, b=50),
                         legend=dict(orientation="h", y=1.02, yanchor="bottom", x=0), hovermode="closest")
    return Plot("fig-latency-distribution", figure, False,
                ["each box: the lowest latency, the quartiles and the median, and the longest; the diamond: p99"])


def latency_over_time(analysis: Analysis, axis: TimeAxis, buckets: int) -> Optional[Plot]:
    traces = [(command, figures) for command, figures in sorted(analysis.commands.items()) if figures.answer_ms]
    if not traces:
        return None
    figure = go.Figure()
    drawn = total = 0
    for command, figures in traces:
        series = thin(figures.answer_ms, figures.answer_latency, buckets, gaps=False)
        drawn += series.kept
        total += series.total
        figure.add_trace(
            go.Scatter(x=series.x, y=series.y, mode="markers", name=command, marker=dict(size=6),
                       hovertemplate="%{y} ms at %{x:.3f} s<extra>" + command + "</extra>")
        )
    figure.update_yaxes(title_text="latency (ms)", rangemode="tozero")
    _time_layout(figure, axis, 380, hovermode="closest")
    notes = []
    if drawn < total:
        notes.append(f"answers drawn: {drawn} of {total}: of each command in each of {buckets} slices of the capture, "
                     "the first, the fastest, the slowest and the last")
    return Plot("fig-latency-time", figure, True, notes)


def errors_over_time(analysis: Analysis, axis: TimeAxis) -> Optional[Plot]:
    if not analysis.errors:
        return None
    figure = go.Figure()
    for (protocol, name), figures in sorted(analysis.errors.items()):
        label = f"{protocol} {name}"
        figure.add_trace(
            go.Scatter(x=[_seconds(t) for t, _ in figures.times], y=[label] * len(figures.times), mode="markers",
                       name=f"{label} ({figures.count})", marker=dict(symbol="x", size=9),
                       hovertext=[f"after {after}" for _, after in figures.times[:MOST_MARK_TEXTS]],
                       hovertemplate="%{hovertext}<br>%{x:.3f} s<extra>" + label + "</extra>")
        )
    figure.update_yaxes(type="category", fixedrange=True)
    _time_layout(figure, axis, 140 + 34 * len(analysis.errors), hovermode="closest", showlegend=False,
                 margin=dict(l=230, r=20, t=30, b=50))
    return Plot("fig-errors", figure, True)


def daq(analysis: Analysis, axis: TimeAxis) -> Optional[Plot]:
    lists = sorted(analysis.daq_lists.items())
    if not lists and not analysis.packets:
        return None
    marks = _Marks()
    figure_rows: List[Tuple[str, Sequence[int]]] = []
    if lists:
        unit = "cycles/s"
        for (protocol, direction, number), figures in lists:
            label = f"{protocol} {direction} list {number}"
            figure_rows.append((label, figures.cycle_ms))
            marks.add(f"{label} incomplete", figures.incomplete_ms)
            marks.add(f"{label} overload", figures.overload_ms)
    else:
        unit = "packets/s"
        for (which, pid), packets in sorted(analysis.packets.items()):
            figure_rows.append((f"{PACKET_LABELS[which]} {pid}", packets.times))
    marks.add("EV_DAQ_OVERLOAD", analysis.overloads_ms)
    # A bin holds several cycles of the busiest list, so that its rate reads
    # steady where it is.
    busiest = max((times for _, times in figure_rows), key=len, default=array("q"))
    axis = axis.with_bins_of(bin_width_ms(axis.last_ms - axis.first_ms, least_ms=max(axis.width_ms,
                                                                                      5 * median_step(busiest))))
    rows = 2 if marks.rows else 1
    figure = make_subplots(rows=rows, cols=1, shared_xaxes=True, vertical_spacing=0.08,
                           row_heights=[260, marks.height()] if rows == 2 else None)
    x = axis.bin_starts()
    for label, times in figure_rows:
        figure.add_trace(
            go.Scatter(x=x, y=axis.rates(times), mode="lines", line_shape="hv", name=label,
                       hovertemplate="%{y} " + unit + "<extra>" + label + "</extra>"),
            row=1,
            col=1,
        )
    if rows == 2:
        marks.traces(figure, 2)
    figure.update_yaxes(title_text=unit, rangemode="tozero", row=1, col=1)
    _time_layout(figure, axis, 110 + 260 + marks.height(), rows, hovermode="closest")
    notes = [f"{unit} counted in bins of {width_text(axis.width_ms)}"]
    if lists:
        notes.append("a list's rate counts the cycles it began (its ODT 0 packets)")
    return Plot("fig-daq", figure, True, notes + marks.notes)


def signals(analysis: Analysis, axis: TimeAxis, buckets: int) -> List[Plot]:
    by_unit: Dict[str, List[Any]] = {}
    for label, series in sorted(analysis.signals.items()):
        by_unit.setdefault(series.unit or "", []).append(series)
    plots = []
    for number, (unit, members) in enumerate(sorted(by_unit.items())):
        figure = go.Figure()
        drawn = total = 0
        for series in members:
            thinned = thin(series.times, series.values, buckets)
            drawn += thinned.kept
            total += thinned.total
            values = [None if value is None else _compact(value) for value in thinned.y]
            texts = None
            if series.texts:
                texts = [None if index is None else series.texts.get(index, "") for index in
                         _with_breaks(thinned.indexes, thinned.x)]
            figure.add_trace(
                go.Scatter(x=thinned.x, y=values, mode="lines+markers" if thinned.kept <= 200 else "lines",
                           name=series.label, text=texts, connectgaps=False, marker=dict(size=4),
                           hovertemplate="%{y}" + (" " + unit if unit else "") + (" %{text}" if texts else "")
                           + " at %{x:.3f} s<extra>" + series.label + "</extra>")
            )
        figure.update_yaxes(title_text=unit or "value (no unit)")
        _time_layout(figure, axis, 360, hovermode="closest")
        notes = []
        if drawn < total:
            notes.append(f"samples drawn: {drawn} of {total}: of each signal in each of {buckets} slices of the "
                         "capture, the first, the lowest, the highest and the last")
        plots.append(Plot(f"fig-signals-{number}", figure, True, notes))
    return plots


def _with_breaks(indexes: Sequence[int], x: Sequence[Optional[float]]) -> List[Optional[int]]:
    """The series index of each drawn point, None where the line breaks."""
    out: List[Optional[int]] = []
    kept = iter(indexes)
    for value in x:
        out.append(None if value is None else next(kept))
    return out


def all_plots(analysis: Analysis) -> Dict[str, Any]:
    """Every plot of the report, by section, and the time axis they share."""
    axis = time_axis(analysis)
    sampled_traces = sum(1 for figures in analysis.commands.values() if figures.answer_ms) + len(analysis.signals)
    buckets = point_budget(sampled_traces, POINT_BUDGET)
    return {
        "axis": axis,
        "buckets": buckets,
        "timeline": timeline(analysis, axis) if analysis.first_ms is not None else None,
        "latency_distribution": latency_distribution(analysis),
        "latency_over_time": latency_over_time(analysis, axis, buckets),
        "errors": errors_over_time(analysis, axis),
        "daq": daq(analysis, axis),
        "signals": signals(analysis, axis, buckets),
    }
