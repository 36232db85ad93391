"""Fewer points to draw, the same picture: counts per bin of a width chosen
for the span, and series thinned to the first, the minimum, the maximum and
the last sample of each time bucket, so that peaks and dips stay; a line is
broken wherever its samples pause, so that gaps stay too."""

from __future__ import annotations

from typing import Callable, List, Optional, Sequence

# Bin widths a person reads easily, in milliseconds.
_NICE_STEPS = (1, 2, 5)
MAX_BINS = 300


def bin_width_ms(span_ms: int, most_bins: int = MAX_BINS, least_ms: float = 1) -> int:
    """The narrowest of 1, 2, 5, 10, 20, 50 ... ms that cuts the span into at
    most `most_bins` bins and is at least `least_ms` wide."""
    scale = 1
    while True:
        for step in _NICE_STEPS:
            width = step * scale
            if span_ms // width + 1 <= most_bins and width >= least_ms:
                return width
        scale *= 10


def median_step(times_ms: Sequence[int]) -> float:
    """The median time between one sample and the next (of the first 4096)."""
    head = times_ms[:4097]
    if len(head) < 2:
        return 0.0
    steps = sorted(head[i + 1] - head[i] for i in range(len(head) - 1))
    return float(steps[len(steps) // 2])


def counts_per_bin(times_ms: Sequence[int], first_ms: int, width_ms: int, bins: int) -> List[int]:
    counts = [0] * bins
    last = bins - 1
    for time_ms in times_ms:
        index = (time_ms - first_ms) // width_ms
        counts[index if index < last else last] += 1
    return counts


def width_text(width_ms: int) -> str:
    return f"{width_ms // 1000} s" if width_ms >= 1000 and width_ms % 1000 == 0 else f"{width_ms} ms"


class Thinned:
    """A series ready to draw: times in seconds and values, None where the
    line breaks; `kept` of `total` samples."""

    __slots__ = ("x", "y", "indexes", "kept", "total")

    def __init__(self) -> None:
        self.x: List[Optional[float]] = []
        self.y: List[Optional[float]] = []
        self.indexes: List[int] = []  # of each kept sample, in the series
        self.kept = 0
        self.total = 0

    @property
    def thinned(self) -> bool:
        return self.kept < self.total


def _gap_ms(times_ms: Sequence[int]) -> float:
    """How long a pause must be to break the line: five times the typical
    interval between samples (the median of up to 4096 of them, spread over
    the series), and more than a millisecond, the clock's step."""
    count = len(times_ms)
    if count < 3:
        return float("inf")
    stride = max(1, (count - 1) // 4096)
    steps = sorted(times_ms[i + 1] - times_ms[i] for i in range(0, count - 1, stride))
    return max(5.0 * steps[len(steps) // 2], 1.0)


_BREAK = -1


def thin(times_ms: Sequence[int], values: Sequence[float], buckets: int, gaps: bool = True) -> Thinned:
    """The samples, or, with more than four per bucket, the first, the
    smallest, the largest and the last of each of `buckets` equal slices of
    their span, in time order. With `gaps`, a None wherever the samples pause
    (see _gap_ms), and a pause ends a slice, so that the samples either side
    of it are kept."""
    out = Thinned()
    count = len(times_ms)
    out.total = count
    if count == 0:
        return out
    first, last = times_ms[0], times_ms[-1]
    gap = _gap_ms(times_ms) if gaps else float("inf")
    if count <= 4 * buckets or last <= first:
        indexes = _all(times_ms, gap)
    else:
        indexes = _extremes(times_ms, values, first, (last - first) / buckets, gap)
    x, y = out.x, out.y
    kept: List[int] = []
    for index in indexes:
        if index == _BREAK:
            x.append(None)
            y.append(None)
            continue
        x.append(round(times_ms[index] / 1000, 3))
        y.append(values[index])
        kept.append(index)
    out.indexes = kept
    out.kept = len(kept)
    return out


def _all(times_ms: Sequence[int], gap: float) -> List[int]:
    indexes: List[int] = [0]
    for index in range(1, len(times_ms)):
        if times_ms[index] - times_ms[index - 1] > gap:
            indexes.append(_BREAK)
        indexes.append(index)
    return indexes


def _extremes(times_ms: Sequence[int], values: Sequence[float], first: int, bucket_ms: float,
              gap: float) -> List[int]:
    # Per bucket its first, lowest, highest and last sample: the line drawn
    # through them is the line through all of them, pixel for pixel, at one
    # bucket per pixel column.
    indexes: List[int] = []
    append = indexes.append
    scale = 1.0 / bucket_ms
    current = -1
    start = low_index = high_index = 0
    low = high = 0.0
    previous_time = times_ms[0]
    for index, time_ms in enumerate(times_ms):
        bucket = int((time_ms - first) * scale)
        value = values[index]
        paused = time_ms - previous_time > gap
        previous_time = time_ms
        if bucket != current or paused:
            if current >= 0:
                _flush(append, start, low_index, high_index, index - 1)
                if paused:
                    append(_BREAK)
            current = bucket
            start = low_index = high_index = index
            low = high = value
        elif value < low:
            low, low_index = value, index
        elif value > high:
            high, high_index = value, index
    _flush(append, start, low_index, high_index, len(times_ms) - 1)
    return indexes


def _flush(append: Callable[[int], None], start: int, low_index: int, high_index: int, end: int) -> None:
    previous = -1
    for index in sorted((start, low_index, high_index, end)):
        if index != previous:
            append(index)
            previous = index


def point_budget(traces: int, total: int, fewest: int = 100, most: int = 1000) -> int:
    """Buckets per trace so that `traces` thinned traces draw about `total`
    points together (each bucket keeps up to four)."""
    if traces == 0:
        return most
    return max(fewest, min(most, total // (4 * traces)))
