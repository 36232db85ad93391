"""A packet's bytes as the DAQ decoder reads them: single bytes, and WORD,
DWORD and longer values in either byte order. Bytes past the end read as 0;
callers check the size first where it matters."""

from __future__ import annotations

from .settings import INTEL


class PacketBytes:
    __slots__ = ("data", "size")

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.size = len(data)

    def __getitem__(self, i: int) -> int:
        return self.data[i] if i < self.size else 0

    def unsigned(self, at: int, count: int, order: str) -> int:
        """`count` bytes from `at` as one unsigned value."""
        chunk = self.data[at : at + count]
        if len(chunk) < count:
            chunk += bytes(count - len(chunk))
        return int.from_bytes(chunk, "little" if order == INTEL else "big")

    def word(self, at: int, order: str) -> int:
        return self.unsigned(at, 2, order)

    def dword(self, at: int, order: str) -> int:
        return self.unsigned(at, 4, order)
