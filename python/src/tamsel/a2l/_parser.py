"""Reading an A2L (ASAM MCD-2 MC, ASAP2 1.5 to 1.7) into an A2l. A file that
cannot be read is refused with one error, FILE:LINE: what is wrong; what it
holds that Tamsel does not use is passed over without a word, and what it
holds that cannot be resolved (a COMPU_METHOD that is not defined) gives a
warning and is left unscaled or out."""

from __future__ import annotations

import os
from typing import List, Optional, Union

from . import _source
from ._blocks import read_a2l
from ._builder import Builder
from ._model import A2l
from ._raw import RawModel
from ._syntax import Syntax
from ._tokens import IncludeReader, Refused, Token, TokenStream, file_includes

MOST_WARNINGS = 100
"""A file with problems everywhere says so a hundred times, not a million."""


class A2lError(ValueError):
    """An A2L that cannot be read, and where: `file`, `line` (0 when about
    the file as a whole, one that cannot be read) and `message`; str() is
    "FILE:LINE: message"."""

    def __init__(self, file: str, line: int, message: str) -> None:
        super().__init__(f"{file}: {message}" if line == 0 else f"{file}:{line}: {message}")
        self.file = file
        self.line = line
        self.message = message


class _Warnings:
    def __init__(self) -> None:
        self.kept: List[str] = []
        self.left_out = 0

    def add(self, file: str, line: int, message: str) -> None:
        if len(self.kept) < MOST_WARNINGS:
            self.kept.append(f"{file}:{line}: {message}")
        else:
            self.left_out += 1


def _parse(first: _source.Source, includes: Optional[IncludeReader], limits: _source.Limits) -> A2l:
    warnings = _Warnings()
    stream = TokenStream(first, includes, warnings.add, limits)
    raw = RawModel()
    try:
        read_a2l(Syntax(stream), raw)
    except Refused as refused:
        raise A2lError(refused.file, refused.line, refused.message) from None

    def warn(place: Token, message: str) -> None:
        stream.warn(place, message)

    built = Builder(raw, warn, limits.laid_out_symbols).build()
    return A2l(first.name, built.symbols, built.conversions, raw.data_byte_order, raw.xcp, warnings.kept,
               warnings.left_out)


def load(path: Union[str, "os.PathLike[str]"]) -> A2l:
    """The A2L in a file; its /include lines are followed, each file found
    beside the one that includes it. Raises A2lError, which names the file
    and line and what is wrong, for one that cannot be read."""
    name = os.fspath(path)
    limits = _source.Limits()
    outcome, source, problem = _source.read_source(name, limits.bytes)
    if outcome != _source.READ or source is None:
        raise A2lError(name, 0, f"cannot be read: it {problem}")
    return _parse(source, file_includes, limits)


def loads(text: Union[bytes, str], name: str = "<text>") -> A2l:
    """An A2L from its text (`name` is what messages call it). Its /include
    lines are refused, each with a warning: a text may come from anywhere,
    and may not make Tamsel read local files."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return _parse(_source.Source(name, name, data), None, _source.Limits())


def loads_with(text: bytes, name: str, includes: Optional[IncludeReader], limits: _source.Limits) -> A2l:
    """loads() with includes read by `includes`, within `limits`: for tests."""
    return _parse(_source.Source(name, name, text), includes, limits)
