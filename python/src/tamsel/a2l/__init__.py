"""The A2L (ASAM MCD-2 MC, ASAP2 1.5 to 1.7) read as tamsel-monitor reads it
(docs/daq.md, "The A2L"): its measurements and characteristics with their
addresses, datatypes, conversions and units, and the DAQ settings of its
IF_DATA XCP.

    import tamsel.a2l

    ecu = tamsel.a2l.load("ecu.a2l")       # tamsel.a2l.A2lError: "ecu.a2l:212: ..."
    print(ecu.symbol_at(0x10020))          # "EngineSpeed", or "EngineSpeed+1"
    for warning in ecu.warnings:
        print(warning)

`Capture(a2l=...)` and `tamsel.read(..., a2l=...)` take a path or an A2l,
and name and scale the records by it.
"""

from ._index import Piece
from ._model import A2l
from ._parser import MOST_WARNINGS, A2lError, load, loads
from ._symbols import Conversion, Symbol
from ._values import SymbolValue

for _public in (A2l, A2lError, Conversion, Piece, Symbol, SymbolValue):
    _public.__module__ = __name__
del _public

__all__ = ["A2l", "A2lError", "Conversion", "MOST_WARNINGS", "Piece", "Symbol", "SymbolValue", "load", "loads"]
