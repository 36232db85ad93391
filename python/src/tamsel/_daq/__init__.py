"""The DAQ decoder: it follows the DAQ configuration a capture holds (what
the slave accepted, XCP and CCP), decodes every DAQ and STIM packet by it into
its list, ODT, timestamp and signals, finds the losses each packet shows, and
notes what it has to assume, as tamsel-monitor's decoder does (docs/daq.md)."""

from .fields import DaqFields, Signal, json_number, number_text
from .settings import INTEL, MOTOROLA, A2lDaqSettings, DaqSettings, settings_of, settings_of_given_note
from .tracker import DaqTracker

__all__ = [
    "A2lDaqSettings",
    "INTEL",
    "MOTOROLA",
    "DaqFields",
    "DaqSettings",
    "DaqTracker",
    "Signal",
    "json_number",
    "number_text",
    "settings_of",
    "settings_of_given_note",
]
