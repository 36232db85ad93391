"""The grammar that every A2L block shares: fixed parameters of a type
(names, strings, numbers, keywords), then optional keywords and nested blocks
up to the /end that closes it. A reader of one block asks for its parameters
here and hands the rest to `body`; what it does not know, `body` passes over,
and a nested block nobody reads is skipped whole. Every failure raises
Refused, which ends the reading."""

from __future__ import annotations

import re
from typing import Callable, List, Optional

from ._tokens import END, STRING, WORD, Refused, Token, TokenStream, string_value

MOST_NESTING = 64
"""Blocks nested deeper than this are no real A2L; the limit keeps a hostile
one from piling up state."""
MOST_DIMENSIONS = 6

DATATYPES = (b"UBYTE", b"SBYTE", b"UWORD", b"SWORD", b"ULONG", b"SLONG", b"A_UINT64", b"A_INT64",
             b"FLOAT16_IEEE", b"FLOAT32_IEEE", b"FLOAT64_IEEE")
DATATYPE_OF = {name: i for i, name in enumerate(DATATYPES)}

# How a value's bytes are ordered in the ECU's memory.
LITTLE_ENDIAN, BIG_ENDIAN, MSB_FIRST_MSW_LAST, MSB_LAST_MSW_FIRST = 0, 1, 2, 3
BYTE_ORDER_OF = {b"MSB_LAST": LITTLE_ENDIAN, b"LITTLE_ENDIAN": LITTLE_ENDIAN, b"MSB_FIRST": BIG_ENDIAN,
                 b"BIG_ENDIAN": BIG_ENDIAN, b"MSB_FIRST_MSW_LAST": MSB_FIRST_MSW_LAST,
                 b"MSB_LAST_MSW_FIRST": MSB_LAST_MSW_FIRST}

_UNSIGNED = re.compile(rb"\+?(?:0[xX]([0-9a-fA-F]+)|([0-9]+))\Z")
_DECIMAL = re.compile(rb"([-+]?)(?:([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|0[xX]([0-9a-fA-F]+))\Z")
_LARGEST = (1 << 64) - 1
_SHOWN_BYTES = 40


def parse_unsigned(text: bytes) -> Optional[int]:
    """A whole number of 0 or more, decimal or hexadecimal after 0x, that 64
    bits hold; None for anything else."""
    found = _UNSIGNED.match(text)
    if found is None:
        return None
    hex_digits = found.group(1)
    value = int(hex_digits, 16) if hex_digits is not None else int(found.group(2))
    return value if value <= _LARGEST else None


def parse_number(text: bytes) -> Optional[float]:
    """A number as an A2L writes it: decimal with a fraction and an exponent,
    or hexadecimal after 0x; a sign before either."""
    found = _DECIMAL.match(text)
    if found is None:
        return None
    sign, mantissa, _, hex_digits = found.groups()
    if hex_digits is not None:
        whole = int(hex_digits, 16)
        if whole > _LARGEST:
            return None
        value = float(whole)
    else:
        value = float(text[len(sign):])
        # Past the range of a double either way, the number is infinite, as
        # the monitor's parser takes it.
        if value == 0.0 and mantissa.strip(b"0.") != b"":
            value = float("inf")
    return -value if sign == b"-" else value


def shown(token: Token) -> str:
    if token[0] == END:
        return "the end of the file"
    if token[0] == STRING:
        return "a string"
    text = token[1]
    if len(text) > _SHOWN_BYTES:
        return "'" + text[:_SHOWN_BYTES].decode("utf-8", "replace") + "...'"
    return "'" + text.decode("utf-8", "replace") + "'"


def _is_block_word(token: Token) -> bool:
    return token[0] == WORD and (token[1] == b"/begin" or token[1] == b"/end")


def name_of(token: Token) -> str:
    return token[1].decode("utf-8", "replace")


OnKeyword = Callable[[Token], None]
OnBlock = Callable[[Token], bool]


def _ignore(_: Token) -> None:
    pass


def _no_block(_: Token) -> bool:
    return False


class Syntax:
    __slots__ = ("stream", "context", "depth", "next", "peek")

    def __init__(self, stream: TokenStream) -> None:
        self.stream = stream
        self.context = ""
        """What a failure names before the parameter: "MEASUREMENT x"."""
        self.depth = 0
        self.next = stream.next
        self.peek = stream.peek

    def refuse(self, token: Token, message: str) -> Refused:
        return self.stream.refuse(token, message)

    def warn(self, token: Token, message: str) -> None:
        self.stream.warn(token, message)

    def where(self, what: str) -> str:
        return f"{self.context}: {what}" if self.context else what

    # Fixed parameters; `what` names the parameter in a failure.

    def name(self, what: str) -> str:
        token = self.next()
        if token[0] != WORD or _is_block_word(token):
            raise self.refuse(token, f"{self.where(what)} needs a name, not {shown(token)}")
        return token[1].decode("utf-8", "replace")

    def text(self, what: str) -> bytes:
        token = self.next()
        if token[0] != STRING:
            raise self.refuse(token, f"{self.where(what)} needs a string, not {shown(token)}")
        return string_value(token[1])

    def skip_text(self, what: str) -> None:
        token = self.next()
        if token[0] != STRING:
            raise self.refuse(token, f"{self.where(what)} needs a string, not {shown(token)}")

    def keyword(self, what: str) -> Token:
        token = self.next()
        if token[0] != WORD or _is_block_word(token):
            raise self.refuse(token, f"{self.where(what)} needs a keyword, not {shown(token)}")
        return token

    def number(self, what: str) -> float:
        token = self.next()
        value = parse_number(token[1]) if token[0] == WORD else None
        if value is None:
            raise self.refuse(token, f"{self.where(what)} needs a number, not {shown(token)}")
        return value

    def unsigned(self, what: str) -> int:
        token = self.next()
        value = parse_unsigned(token[1]) if token[0] == WORD else None
        if value is None:
            raise self.refuse(token, f"{self.where(what)} needs a whole number of 0 or more, not {shown(token)}")
        return value

    def unsigned32(self, what: str) -> int:
        token = self.next()
        value = parse_unsigned(token[1]) if token[0] == WORD else None
        if value is None or value > 0xFFFFFFFF:
            raise self.refuse(
                token, f"{self.where(what)} needs a whole number from 0 to 4294967295, not {shown(token)}"
            )
        return value

    def datatype(self, what: str) -> int:
        token = self.next()
        found = DATATYPE_OF.get(token[1]) if token[0] == WORD else None
        if found is None:
            raise self.refuse(
                token, f"{self.where(what)} needs a datatype (UBYTE ... FLOAT64_IEEE), not {shown(token)}"
            )
        return found

    def byte_order(self, what: str) -> int:
        token = self.next()
        found = BYTE_ORDER_OF.get(token[1]) if token[0] == WORD else None
        if found is None:
            raise self.refuse(
                token,
                f"{self.where(what)} needs MSB_LAST, MSB_FIRST, LITTLE_ENDIAN, BIG_ENDIAN, MSB_FIRST_MSW_LAST or "
                f"MSB_LAST_MSW_FIRST, not {shown(token)}",
            )
        return found

    def number_follows(self) -> bool:
        token = self.peek()
        return token[0] == WORD and parse_number(token[1]) is not None

    def dimensions(self, what: str) -> List[int]:
        """MATRIX_DIM's one to six numbers (three in ASAP2 1.6 and before), as many as follow."""
        found: List[int] = []
        while self.number_follows():
            dimension = self.unsigned32(what)
            if len(found) == MOST_DIMENSIONS:
                raise self.refuse(self.peek(), f"{self.where(what)} has more than {MOST_DIMENSIONS} dimensions")
            found.append(dimension)
        if not found:
            token = self.next()
            raise self.refuse(token, f"{self.where(what)} needs at least one dimension, not {shown(token)}")
        return found

    # Blocks.

    def _enter(self, at: Token) -> None:
        if self.depth >= MOST_NESTING:
            raise self.refuse(at, f"blocks nested deeper than {MOST_NESTING} levels")
        self.depth += 1

    def _open_message(self, end: Token, name: Token, opening: Token) -> Refused:
        closing = name_of(name) if name[0] == WORD else shown(name)
        return self.refuse(
            end, f"/end {closing} where /begin {name_of(opening)} (line {self.stream.line(opening)}) is open"
        )

    def body(self, opening: Token, on_keyword: OnKeyword = _ignore, on_block: OnBlock = _no_block) -> None:
        """Reads up to the /end that closes `opening` (the NAME after its
        /begin, already taken). Each word that is no block goes to
        on_keyword, which may take its parameters; each nested block's name
        to on_block, which reads it with body() and returns True, or returns
        False to have it skipped. Strings where a keyword could stand are
        passed over."""
        self._enter(opening)
        next_token = self.next
        while True:
            token = next_token()
            kind = token[0]
            if kind == WORD:
                word = token[1]
                if word == b"/end":
                    name = next_token()
                    if name[0] == WORD and name[1] == opening[1]:
                        self.depth -= 1
                        return
                    raise self._open_message(token, name, opening)
                if word == b"/begin":
                    name = next_token()
                    if name[0] != WORD or _is_block_word(name):
                        raise self.refuse(token, f"/begin needs a block name, not {shown(name)}")
                    if not on_block(name):
                        self.skip(name)
                    continue
                on_keyword(token)
            elif kind == END:
                raise self.refuse(
                    token, f"the file ends inside /begin {name_of(opening)} (line {self.stream.line(opening)})"
                )

    def skip(self, opening: Token) -> None:
        """Passes over a block and everything nested in it."""
        self._enter(opening)
        open_blocks = [opening]
        next_token = self.next
        while open_blocks:
            token = next_token()
            kind = token[0]
            if kind == WORD:
                word = token[1]
                if word == b"/begin":
                    name = next_token()
                    if name[0] != WORD or _is_block_word(name):
                        raise self.refuse(token, f"/begin needs a block name, not {shown(name)}")
                    self._enter(name)
                    open_blocks.append(name)
                elif word == b"/end":
                    name = next_token()
                    if name[0] != WORD or name[1] != open_blocks[-1][1]:
                        raise self._open_message(token, name, open_blocks[-1])
                    open_blocks.pop()
                    self.depth -= 1
            elif kind == END:
                last = open_blocks[-1]
                raise self.refuse(token, f"the file ends inside /begin {name_of(last)} (line {self.stream.line(last)})")
