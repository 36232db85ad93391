"""The words and strings of an A2L and of the files it includes, as one
stream of tokens: an /include line is replaced by the tokens of the file it
names. Comments (/* */ and //) and white space (every byte up to 0x20)
separate tokens and are dropped.

A token is (kind, bytes, offset, file): a word as written, or a string's
bytes between its quotes (escapes not yet undone); where it starts in its
text; which text of the stream. Lines are counted only where a message needs
one. Reading stops at the first error, raised as Refused with its FILE:LINE.
"""

from __future__ import annotations

import re
from itertools import islice
from typing import Any, Callable, Iterator, List, Optional, Tuple

from . import _source
from ._encoding import utf8

WORD, STRING, END = 0, 1, 2
Token = Tuple[int, bytes, int, int]

# White space and comments, then one token: a string (its body taken whole,
# then its closing quote: a doubled quote stands for a quote inside it, a
# backslash escapes the byte after it), a comment that is never closed, an
# /include, a word (which runs to white space, a quote or a comment), a
# quote that opens a string never closed, or the end of the text. One of them
# always follows the white space, so it is never given back; a string's body
# is taken whole or not at all (a lookahead and a back reference), as the
# tokenizer of the monitor's parser reads them.
_TOKEN = re.compile(
    rb'(?:[\x00-\x20]+|//[^\n]*|/\*[\s\S]*?\*/)*'
    rb'(?:"(?=((?:[^"\\]|\\[\s\S]|"")*))\1"|(/\*)|(/include)(?=[\x00-\x20"]|/[*/]|\Z)'
    rb'|((?:[^\x00-\x20"/]|/(?![*/]))[^\x00-\x20"/]*(?:/(?![*/])[^\x00-\x20"/]*)*)|(")|()\Z)'
)
# The kinds of the tokens that the stream handles itself, after WORD, STRING
# and END; and the kind of each group of _TOKEN, by match.lastindex.
_OPEN_COMMENT, _INCLUDE, _OPEN_STRING = 3, 4, 5
_KINDS = (-1, STRING, _OPEN_COMMENT, _INCLUDE, WORD, _OPEN_STRING, END)
# Tokens are taken from the text this many at a time: the loop over them
# runs in C, and the parser takes them from a list.
_BATCH = 4096
_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b'"': b'"', b"\\": b"\\", b"'": b"'"}
_ESCAPE = re.compile(rb'""|\\([\s\S])')


class Refused(Exception):
    """The one error that refuses an A2L: where, and what is wrong."""

    def __init__(self, file: str, line: int, message: str) -> None:
        super().__init__(file, line, message)
        self.file = file
        self.line = line
        self.message = message


def string_value(body: bytes) -> bytes:
    """A string token's bytes with its escapes undone: \\" \\\\ \\n \\t \\r \\'
    and a doubled quote for a quote. An unknown escape keeps its backslash."""
    if b"\\" not in body and b'""' not in body:
        return body

    def undone(found: "re.Match[bytes]") -> bytes:
        escaped = found.group(1)
        if escaped is None:
            return b'"'
        return _ESCAPES.get(escaped, b"\\" + escaped)

    return _ESCAPE.sub(undone, body)


class _Text:
    """One text of the stream, and where its lines start (counted once asked)."""

    __slots__ = ("name", "identity", "text", "_counted_to", "_lines_before")

    def __init__(self, source: _source.Source) -> None:
        self.name = source.name
        self.identity = source.identity
        self.text = source.text
        self._counted_to = 0
        self._lines_before = 0

    def line(self, offset: int) -> int:
        # Messages are mostly asked in the order of the text: counted on from
        # the last one asked.
        if offset >= self._counted_to:
            self._lines_before += self.text.count(b"\n", self._counted_to, offset)
        else:
            self._lines_before = self.text.count(b"\n", 0, offset)
        self._counted_to = offset
        return self._lines_before + 1


class _Open:
    """A text being read: its tokens taken so far and not yet handed out."""

    __slots__ = ("file", "matches", "tokens", "at")

    def __init__(self, file: int, text: bytes) -> None:
        self.file = file
        scanner: Any = _TOKEN.scanner(text)  # type: ignore[attr-defined]
        # Matches of _TOKEN, each with its group's number in lastindex.
        self.matches: Iterator[Any] = iter(scanner.match, None)
        self.tokens: List[Token] = []
        self.at = 0

    def take(self) -> None:
        """The next batch of tokens (the last ends with END)."""
        kinds, file = _KINDS, self.file
        self.tokens = [(kinds[found.lastindex], found.group(found.lastindex), found.start(found.lastindex), file)
                       for found in islice(self.matches, _BATCH)]
        self.at = 0


# Reads what an /include names: (outcome, text, problem) from the name of the
# text that includes it, the name as written and the bytes it may still take.
IncludeReader = Callable[[str, str, int], Tuple[int, Optional[_source.Source], str]]


def file_includes(including: str, written: str, most_bytes: int) -> Tuple[int, Optional[_source.Source], str]:
    """The files of the file system, beside the file that includes them."""
    return _source.read_source(_source.include_path(including, written), most_bytes)


class TokenStream:
    """With `includes` None, /include lines are refused: the text came from the
    capture, and outside input may not make Tamsel read local files."""

    def __init__(
        self,
        first: _source.Source,
        includes: Optional[IncludeReader],
        warn: Callable[[str, int, str], None],
        limits: _source.Limits,
    ) -> None:
        self._includes = includes
        self._warn = warn
        self._limits = limits
        self._bytes_read = len(first.text)
        self._included = 0
        self.texts: List[_Text] = [_Text(first._replace(text=utf8(first.text)))]
        self._open: List[_Open] = [_Open(0, self.texts[0].text)]
        self._peeked: Optional[Token] = None
        self._last: Token = (END, b"", 0, 0)
        # The batch of the text read now, and where in it.
        self._tokens: List[Token] = []
        self._at = 0
        self._taken = 0

    def file_name(self, token: Token) -> str:
        return self.texts[token[3]].name

    def line(self, token: Token) -> int:
        return self.texts[token[3]].line(token[2])

    def refuse(self, token: Token, message: str) -> Refused:
        return Refused(self.file_name(token), self.line(token), message)

    def warn(self, token: Token, message: str) -> None:
        self._warn(self.file_name(token), self.line(token), message)

    def peek(self) -> Token:
        if self._peeked is None:
            self._peeked = self.next()
        return self._peeked

    def next(self) -> Token:
        peeked = self._peeked
        if peeked is not None:
            self._peeked = None
            return peeked
        at = self._at
        if at < self._taken:
            token = self._tokens[at]
            if token[0] < END:
                self._at = at + 1
                return token
        return self._slow_next()

    def _slow_next(self) -> Token:
        # A batch used up, or a token the stream handles itself.
        if self._open:
            self._open[-1].at = self._at
        while self._open:
            current = self._open[-1]
            if current.at == len(current.tokens):
                current.take()
            token = current.tokens[current.at]
            current.at += 1
            kind = token[0]
            if kind < END:
                self._tokens, self._at, self._taken = current.tokens, current.at, len(current.tokens)
                return token
            if kind == END:
                # An included file ends: back to the one that included it.
                self._open.pop()
                if not self._open:
                    self._last = (END, b"", token[2], current.file)
            elif kind == _INCLUDE:
                self._include(current, token)
            elif kind == _OPEN_COMMENT:
                raise self.refuse(token, "a comment (/*) that is never closed")
            else:
                raise self.refuse(token, "a string that is never closed")
        self._tokens, self._at, self._taken = [], 0, 0
        return self._last

    def _raw_next(self, current: _Open) -> Token:
        """The next token of `current` as it is, none handled."""
        if current.at == len(current.tokens):
            current.take()
        token = current.tokens[current.at]
        current.at += 1
        return token

    def _include(self, current: _Open, directive: Token) -> None:
        name = self._raw_next(current)
        if name[0] == _INCLUDE:
            name = (WORD,) + name[1:]  # an /include that names the file /include
        if name[0] != STRING and name[0] != WORD:
            raise self.refuse(directive, "/include without a file name")
        written_bytes = string_value(name[1]) if name[0] == STRING else name[1]
        written = written_bytes.decode("utf-8", "replace")
        if self._includes is None:
            self.warn(
                directive,
                f'/include "{written}" refused: this A2L came from the capture, and what a slave sends may not make '
                "Tamsel read local files; the rest is read without it",
            )
            return
        limits = self._limits
        if len(self._open) >= limits.include_depth:
            raise self.refuse(directive, f'/include "{written}" nests files deeper than {limits.include_depth} levels')
        if self._included >= limits.includes:
            raise self.refuse(directive, f'/include "{written}": more than {limits.includes} files included in all')
        self._included += 1
        room = max(limits.bytes - self._bytes_read, 0)
        outcome, source, problem = self._includes(self.file_name(directive), written, room)
        resolved = source.name if source is not None else _source.include_path(self.file_name(directive), written)
        named = f'/include "{written}"' + ("" if resolved in ("", written) else f" ({resolved})")
        if outcome == _source.MISSING:
            # A file that is not there is often only the A2ML that describes
            # IF_DATA (XCPlite writes /include "XCP_104.aml" and never the
            # file): the rest is worth reading, and the warning says what is missing.
            self.warn(directive, f"{named} not read: it {problem}; the rest is read without it")
            return
        if outcome == _source.FAILED or source is None:
            raise self.refuse(directive, f"{named}: it {problem}")
        for opened in self._open:
            if self.texts[opened.file].identity == source.identity:
                chain = "".join(self.texts[link.file].name + " -> " for link in self._open)
                raise self.refuse(
                    directive, f'/include "{written}" includes a file that is being read already: {chain}{source.name}'
                )
        if len(self.texts) > 0xFFFF:
            raise self.refuse(directive, "too many files")
        self._bytes_read += len(source.text)
        self.texts.append(_Text(source._replace(text=utf8(source.text))))
        self._open.append(_Open(len(self.texts) - 1, self.texts[-1].text))
