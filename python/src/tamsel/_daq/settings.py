"""What the DAQ decoder takes where the capture does not say: the settings a
user gives (`daq_id=`, `daq_timestamp=`, `byte_order=`, as tamsel-monitor's
--daq-id, --daq-timestamp and --byte-order), and the names they go by."""

from __future__ import annotations

from typing import NamedTuple, Optional, Tuple, Union

# How a DAQ or STIM packet names its list and ODT (GET_DAQ_PROCESSOR_INFO,
# DAQ_KEY_BYTE bits 6-7, in this order).
ABSOLUTE, RELATIVE_BYTE, RELATIVE_WORD, RELATIVE_ALIGNED = 0, 1, 2, 3
ID_FIELDS = ("absolute", "byte", "word", "aligned")
ID_FIELD_BYTES = (1, 2, 3, 4)

INTEL, MOTOROLA = "little", "big"
BYTE_ORDERS = {"intel": INTEL, "motorola": MOTOROLA}

# Timestamp units as GET_DAQ_RESOLUTION_INFO codes them (TIMESTAMP_MODE bits
# 4-7), and each as a divisor of a second.
UNITS = ("1ns", "10ns", "100ns", "1us", "10us", "100us", "1ms", "10ms", "100ms", "1s", "1ps", "10ps", "100ps")
_PER_SECOND = (1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0, 1e12, 1e11, 1e10)
LAST_UNIT = len(UNITS) - 1

TimestampSetting = Tuple[int, Optional[int]]
"""(size in bytes: 1, 2 or 4; unit code, or None for ticks of no known unit)."""

_GIVEN_START = "DAQ: given "
_GIVEN_END = "; what the capture says wins"


class DaqSettings(NamedTuple):
    """The settings given; each None says "not given"."""

    id_field: Optional[int] = None
    timestamp: Optional[TimestampSetting] = None
    byte_order: Optional[str] = None  # INTEL or MOTOROLA

    def any_given(self) -> bool:
        return self.id_field is not None or self.timestamp is not None or self.byte_order is not None

    def as_options(self) -> str:
        """The options given, as they would be typed: "--daq-id word --byte-order motorola"."""
        parts = []
        if self.id_field is not None:
            parts.append(f"--daq-id {ID_FIELDS[self.id_field]}")
        if self.timestamp is not None:
            parts.append(f"--daq-timestamp {timestamp_option(self.timestamp)}")
        if self.byte_order is not None:
            parts.append(f"--byte-order {'motorola' if self.byte_order == MOTOROLA else 'intel'}")
        return " ".join(parts)

    def given_note(self) -> str:
        """The note that names them, before a capture's first record."""
        return f"{_GIVEN_START}{self.as_options()}{_GIVEN_END}"

    def over(self, of_the_capture: "DaqSettings") -> "DaqSettings":
        """Each of these settings where given, else the capture's."""
        return DaqSettings(
            of_the_capture.id_field if self.id_field is None else self.id_field,
            of_the_capture.timestamp if self.timestamp is None else self.timestamp,
            of_the_capture.byte_order if self.byte_order is None else self.byte_order,
        )


class A2lDaqSettings(NamedTuple):
    """What an A2L's IF_DATA XCP and MOD_COMMON say of the DAQ settings, for
    where neither the capture nor the user does; each None where it does not
    say."""

    id_field: Optional[int] = None
    timestamp: Optional[Tuple[int, int, int]] = None
    """(size in bytes, 0 for none; unit code; units a tick, TIMESTAMP_TICKS)."""
    byte_order: Optional[str] = None  # INTEL or MOTOROLA


def timestamp_option(setting: TimestampSetting) -> str:
    size, unit = setting
    return str(size) if unit is None else f"{size},{UNITS[unit]}"


def _unit_of(text: str) -> Optional[int]:
    if text == "1µs":
        text = "1us"
    return UNITS.index(text) if text in UNITS else None


def _timestamp_of(text: str) -> Optional[TimestampSetting]:
    size, comma, unit_text = text.partition(",")
    if size not in ("1", "2", "4"):
        return None
    if not comma:
        return (int(size), None)
    unit = _unit_of(unit_text)
    return None if unit is None else (int(size), unit)


def settings_of(
    daq_id: Optional[str] = None,
    daq_timestamp: Union[None, int, str] = None,
    byte_order: Optional[str] = None,
) -> DaqSettings:
    """The settings from a caller's arguments; ValueError for one that is none."""
    id_field = None
    if daq_id is not None:
        if daq_id not in ID_FIELDS:
            raise ValueError(f"daq_id must be one of absolute, byte, word, aligned, not {daq_id!r}")
        id_field = ID_FIELDS.index(daq_id)
    timestamp = None
    if daq_timestamp is not None:
        if isinstance(daq_timestamp, (int, str)) and not isinstance(daq_timestamp, bool):
            timestamp = _timestamp_of(str(daq_timestamp))
        if timestamp is None:
            raise ValueError(
                "daq_timestamp must be a size, 1, 2 or 4, or \"SIZE,UNIT\" such as \"2,10us\" (UNIT 1ns to 1s, or "
                f"1ps to 100ps), not {daq_timestamp!r}"
            )
    order = None
    if byte_order is not None:
        if byte_order not in BYTE_ORDERS:
            raise ValueError(f"byte_order must be 'intel' or 'motorola', not {byte_order!r}")
        order = BYTE_ORDERS[byte_order]
    return DaqSettings(id_field, timestamp, order)


def settings_of_given_note(note: str) -> Optional[DaqSettings]:
    """The settings a note of the settings given names; None for another note."""
    if not (note.startswith(_GIVEN_START) and note.endswith(_GIVEN_END)) or len(note) < len(_GIVEN_START) + len(
        _GIVEN_END
    ):
        return None
    words = note[len(_GIVEN_START) : len(note) - len(_GIVEN_END)].split(" ")
    if words == [""]:
        return DaqSettings()
    if len(words) % 2:
        return None
    id_field: Optional[int] = None
    timestamp: Optional[TimestampSetting] = None
    order: Optional[str] = None
    for option, value in zip(words[::2], words[1::2]):
        if option == "--daq-id" and value in ID_FIELDS:
            id_field = ID_FIELDS.index(value)
        elif option == "--daq-timestamp" and _timestamp_of(value) is not None:
            timestamp = _timestamp_of(value)
        elif option == "--byte-order" and value in BYTE_ORDERS:
            order = BYTE_ORDERS[value]
        else:
            return None
    return DaqSettings(id_field, timestamp, order)


def timestamp_seconds(ticks: int, ticks_per_step: int, unit: int) -> float:
    """Seconds of `ticks` timestamp ticks: divided rather than multiplied, so
    that 123456 µs comes out as 0.123456 exactly as printed (and as the
    monitor computes it)."""
    return float(ticks) * float(ticks_per_step) / _PER_SECOND[unit if unit <= LAST_UNIT else 0]
