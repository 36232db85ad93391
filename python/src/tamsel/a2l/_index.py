"""The symbols of an A2L by where they lie in the ECU's memory: address
extension, then address. It answers what the decoder asks of an address range
(a command's MTA, an ODT entry) without walking every symbol."""

from __future__ import annotations

from bisect import bisect_left, bisect_right
from typing import List, NamedTuple, Optional, Sequence, Tuple

from ._symbols import MEASUREMENT, Symbol

_LARGEST = (1 << 64) - 1
_NONE = -1


class Piece(NamedTuple):
    """One part of a split range: a whole symbol, or (symbol None) bytes that
    no whole symbol covers."""

    symbol: Optional[Symbol]
    address: int
    size: int


def _end(address: int, size: int) -> int:
    return address + min(size, _LARGEST - address)


def _split_prefers(symbol: Symbol) -> Tuple[bool, int, bool, str]:
    # At one start, the order Split prefers: what a master measures (a
    # MEASUREMENT) before what it calibrates, the larger before the smaller
    # (it leaves fewer bytes unnamed), the whole value before its bit fields.
    return (symbol.kind != MEASUREMENT, -symbol.size, symbol.bit_mask is not None, symbol.name)


class AddressIndex:
    def __init__(self, symbols: Sequence[Symbol]) -> None:
        entries = [symbol for symbol in symbols if symbol.has_address and symbol.size != 0]
        entries.sort(key=lambda s: (s.extension, s.address, _split_prefers(s)))
        self._symbols = entries
        self._keys = [(s.extension << 64) | s.address for s in entries]
        self._ends = [_end(s.address, s.size) for s in entries]
        # For each entry, the nearest one before it (of its extension) that
        # ends after it does, or _NONE. Looking for what holds an address, an
        # entry that ends before it rules out every entry between it and that
        # one: so containing() steps over blocks full of small symbols at once.
        reaches = [_NONE] * len(entries)
        open_entries: List[int] = []
        ends = self._ends
        for i, symbol in enumerate(entries):
            if i > 0 and entries[i - 1].extension != symbol.extension:
                open_entries.clear()
            while open_entries and ends[open_entries[-1]] <= ends[i]:
                open_entries.pop()
            if open_entries:
                reaches[i] = open_entries[-1]
            open_entries.append(i)
        self._reaches = reaches

    def within(self, extension: int, address: int, size: int) -> List[Symbol]:
        """Every symbol wholly inside [address, address + size), by address."""
        found: List[Symbol] = []
        end = _end(address, size)
        entries, ends = self._symbols, self._ends
        i = bisect_left(self._keys, (extension << 64) | address)
        while i < len(entries) and entries[i].extension == extension and entries[i].address < end:
            if ends[i] <= end:
                found.append(entries[i])
            i += 1
        return found

    def containing(self, extension: int, address: int) -> Tuple[Optional[Symbol], int]:
        """Of the symbols that hold the address, the one that starts last (the
        innermost); at one start, a measurement before a characteristic, then
        the smaller. With the offset of the address in it."""
        after = bisect_right(self._keys, (extension << 64) | address)
        entries, ends = self._symbols, self._ends
        if after == 0 or entries[after - 1].extension != extension:
            return None, 0
        j = after - 1
        while ends[j] <= address:
            j = self._reaches[j]
            if j == _NONE:
                return None, 0
        best = j

        def key(i: int) -> Tuple[bool, int, bool]:
            return (entries[i].kind != MEASUREMENT, ends[i], entries[i].bit_mask is not None)

        k = j - 1
        start = entries[j].address
        while k >= 0 and entries[k].extension == extension and entries[k].address == start:
            if ends[k] > address and key(k) <= key(best):
                best = k
            k -= 1
        return entries[best], address - start

    def split(self, extension: int, address: int, size: int) -> List[Piece]:
        """The range in address order: a piece per symbol wholly inside, and an
        unnamed piece per run of bytes between them. Where symbols overlap,
        the one that starts first wins; at one start, a measurement before a
        characteristic, then the larger. The other measurements of the
        winner's very bytes that have a BIT_MASK show beside it."""
        pieces: List[Piece] = []
        end = _end(address, size)
        covered = address
        entries, ends = self._symbols, self._ends
        count = len(entries)
        i = bisect_left(self._keys, (extension << 64) | address)
        while i < count and entries[i].extension == extension and entries[i].address < end:
            entry = entries[i]
            start, stop = entry.address, ends[i]
            if start < covered or stop > end:  # overlaps a winner, or cut by the edge
                i += 1
                continue
            if start > covered:
                pieces.append(Piece(None, covered, start - covered))
            pieces.append(Piece(entry, start, stop - start))
            k = i + 1
            while k < count and entries[k].extension == extension and entries[k].address == start:
                other = entries[k]
                if ends[k] == stop and other.kind == MEASUREMENT and other.bit_mask is not None:
                    pieces.append(Piece(other, start, stop - start))
                k += 1
            covered = stop
            i += 1
        if covered < end:
            pieces.append(Piece(None, covered, end - covered))
        return pieces
