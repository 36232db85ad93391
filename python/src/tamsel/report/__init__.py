"""A capture as one interactive HTML report: summary, timeline, command
latencies, errors, DAQ and signals, plotted with Plotly and self-contained,
so that it opens in a browser offline.

    tamsel-report run.pcapng -o run.html
    python3 -m tamsel report run.jsonl

`write_report()` does the same from Python. Plotly (Debian: python3-plotly)
is needed for the report only; the rest of the package never imports it.
"""

from ._cli import main
from ._report import Report, make_report, write_report

__all__ = ["Report", "main", "make_report", "write_report"]
