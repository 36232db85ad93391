"""What an A2L tells the decoder, once read: the ECU's measurements and
characteristics with their addresses, sizes, datatypes and conversions, and
the DAQ settings of its IF_DATA XCP."""

from __future__ import annotations

from typing import Dict, List, Optional, Tuple

from ._index import AddressIndex, Piece
from ._raw import XcpSettings
from ._symbols import MEASUREMENT, Conversion, Symbol
from ._values import SymbolValue, read_value

_ORDERS = {"intel": 0, "motorola": 1}


class A2l:
    """An A2L read: its symbols (`symbols`, each a MEASUREMENT or a
    CHARACTERISTIC with an address, or one laid out from an INSTANCE), its
    conversions, MOD_COMMON's byte order and the settings of its IF_DATA XCP,
    and the warnings reading it gave (`warnings`, "FILE:LINE: ..." each, at
    most 100, and `warnings_left_out` more)."""

    def __init__(
        self,
        name: str,
        symbols: List[Symbol],
        conversions: Dict[str, Conversion],
        data_byte_order: Optional[int],
        xcp: XcpSettings,
        warnings: List[str],
        warnings_left_out: int,
    ) -> None:
        self.name = name
        """The file (or what messages call the text)."""
        self.symbols: Tuple[Symbol, ...] = tuple(symbols)
        self.conversions = conversions
        self.data_byte_order = data_byte_order
        """MOD_COMMON's BYTE_ORDER: 0 Intel, 1 Motorola, 2 and 3 the mixed orders; None where it does not say."""
        self.xcp = xcp
        self.warnings = warnings
        self.warnings_left_out = warnings_left_out
        self.measurement_count = sum(1 for symbol in symbols if symbol.kind == MEASUREMENT)
        self.characteristic_count = len(symbols) - self.measurement_count
        self._by_name: Dict[str, Symbol] = {}
        for symbol in symbols:
            self._by_name.setdefault(symbol.name, symbol)
        self._index = AddressIndex(symbols)

    def __repr__(self) -> str:
        return (f"<A2L {self.name}: {self.measurement_count} measurements, {self.characteristic_count} "
                f"characteristics>")

    def find(self, name: str) -> Optional[Symbol]:
        """The symbol of that name (the first, where several share one)."""
        return self._by_name.get(name)

    def symbol_at(self, address: int, extension: int = 0) -> Optional[str]:
        """What a command's address reads as: "name", or "name+offset" (the
        offset in bytes, decimal) inside one; None where no symbol is. Where
        several hold it, the one that starts last, and of those a measurement
        before a characteristic, then the smaller."""
        symbol, offset = self._index.containing(extension, address)
        if symbol is None:
            return None
        return symbol.name if offset == 0 else f"{symbol.name}+{offset}"

    def containing(self, address: int, extension: int = 0) -> Tuple[Optional[Symbol], int]:
        """The symbol that holds the address (as symbol_at() names it), and the offset there."""
        return self._index.containing(extension, address)

    def within(self, address: int, size: int, extension: int = 0) -> List[Symbol]:
        """Every symbol wholly inside [address, address + size), by address."""
        return self._index.within(extension, address, size)

    def split(self, address: int, size: int, extension: int = 0) -> List[Piece]:
        """The range as the decoder splits an ODT entry: a piece per symbol
        wholly inside it, and an unnamed one (symbol None) per run of bytes
        that no whole symbol covers, in address order."""
        return self._index.split(extension, address, size)

    def value(self, symbol: Symbol, data: bytes, byte_order: str = "intel") -> Optional[SymbolValue]:
        """The symbol's value from its bytes (at least its size of them), in
        its own BYTE_ORDER, else `byte_order` ("intel" or "motorola"): an
        element (raw, physical, text) per element, or the text of an ASCII
        characteristic; None for what is not read (a CURVE, a MAP) or too few
        bytes."""
        if byte_order not in _ORDERS:
            raise ValueError(f"byte_order must be 'intel' or 'motorola', not {byte_order!r}")
        return read_value(symbol, data, _ORDERS[byte_order])
