"""What the DAQ decoder says in a row of its own (kind NOTE): each setting it
had to assume, once, with the option that sets it, and each configuration
command it cannot follow. The notes one record raises come before it."""

from __future__ import annotations

from typing import List, Set

MOST_COMMAND_NOTES = 1000
"""Configuration commands named in a note; one more note says the rest go unnamed."""


class Notes:
    def __init__(self) -> None:
        self.pending: List[str] = []
        self._said: Set[str] = set()
        self._command_notes = 0

    def add(self, text: str) -> None:
        self.pending.append(text)

    def once(self, key: str, text: str) -> None:
        """Says `text` the first time `key` comes up in the capture."""
        if key not in self._said:
            self._said.add(key)
            self.pending.append(text)

    def command(self, text: str) -> None:
        """A configuration command that cannot be followed."""
        if self._command_notes < MOST_COMMAND_NOTES:
            self.pending.append(text)
        elif self._command_notes == MOST_COMMAND_NOTES:
            self.pending.append("DAQ: more configuration commands that cannot be followed; they are not named")
        self._command_notes += 1
