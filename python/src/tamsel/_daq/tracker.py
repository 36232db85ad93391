"""Follows the DAQ configuration of a capture as it passes and decodes every
DAQ and STIM packet by it; it sees every record in capture order.

A configuration command changes the layout only when its positive answer
comes: an XCP RES answers the last command the master sent, a CCP command
return message with return code 0 the last command sent with its counter. A
command refused, or never answered, changes nothing. One XCP layout and one
CCP layout are followed per capture."""

from __future__ import annotations

from typing import Dict, List, Optional

from .assumptions import Assumptions
from .ccp_config import FOLLOWED_CCP_COMMANDS, follow_ccp_command
from .fields import DaqFields
from .layout import Layout
from .notes import Notes
from .packets import decode_ccp_packet, decode_xcp_packet
from .settings import A2lDaqSettings, DaqSettings
from .xcp_config import FOLLOWED_XCP_COMMANDS, follow_xcp_command

_XCP_RES, _XCP_ERR, _XCP_EV, _XCP_FIRST_NON_DAQ = 0xFF, 0xFE, 0xFD, 0xFC
_XCP_FIRST_COMMAND = 0xC0
_EV_DAQ_OVERLOAD = 0x06
_CCP_CRM, _CCP_FIRST_NON_DAQ, _CCP_ACKNOWLEDGE = 0xFF, 0xFE, 0x00
_CCP_COMMAND_BYTES = 8
_OVERLOAD: DaqFields = {"daq_fault": "overload"}  # never changed


class DaqTracker:
    """Give it every record of a capture, in order (`observe`); what it has
    to say before a record is in `notes` once it has seen that record."""

    def __init__(self, settings: DaqSettings = DaqSettings()) -> None:
        self.settings = settings
        self.notes: List[str] = []
        self._notes = Notes()
        self._assume = Assumptions(settings, self._notes)
        self._settings_noted = False
        self.xcp = Layout()
        self.ccp = Layout()
        self._xcp_command: Optional[bytes] = None  # waiting for its answer, when followed
        self._ccp_commands: Dict[int, bytes] = {}  # by counter

    def use_a2l_settings(self, from_a2l: A2lDaqSettings) -> None:
        """What an A2L's IF_DATA XCP and MOD_COMMON say, for where neither the
        capture nor the user does; from the next record on."""
        self._assume.from_a2l = from_a2l
        self.xcp.forget_routes()
        self.ccp.forget_routes()

    def observe(self, traffic_type: int, payload: bytes) -> Optional[DaqFields]:
        """Follows what the record (not an overflow marker) configures, or
        decodes it when it is a DAQ or STIM packet or an EV_DAQ_OVERLOAD.
        None when the decoder has no fields for it."""
        notes = self._notes
        if notes.pending:
            notes.pending = []
        # The notes this record raises are added to this list as they come.
        self.notes = notes.pending
        if not self._settings_noted:
            self._settings_noted = True
            if self.settings.any_given():
                notes.add(self.settings.given_note())
        if not payload:
            return None
        first = payload[0]
        if traffic_type == 0:
            if first < _XCP_FIRST_NON_DAQ:
                return decode_xcp_packet(payload, False, self.xcp, self._assume)
            if first == _XCP_RES or first == _XCP_ERR:
                command, self._xcp_command = self._xcp_command, None
                if first == _XCP_RES and command is not None:
                    follow_xcp_command(command, payload, self.xcp, self._assume, notes)
                    self.xcp.forget_routes()
                return None
            if first == _XCP_EV and len(payload) >= 2 and payload[1] == _EV_DAQ_OVERLOAD:
                return _OVERLOAD
            return None
        if traffic_type == 1:
            if first < _XCP_FIRST_COMMAND:
                return decode_xcp_packet(payload, True, self.xcp, self._assume)
            # The last command sent is the one the next answer answers.
            self._xcp_command = payload if first in FOLLOWED_XCP_COMMANDS else None
            return None
        if traffic_type == 3:
            if len(payload) >= 2:
                if first in FOLLOWED_CCP_COMMANDS:
                    self._ccp_commands[payload[1]] = payload[:_CCP_COMMAND_BYTES]
                else:
                    self._ccp_commands.pop(payload[1], None)
            return None
        if traffic_type == 4:
            if first < _CCP_FIRST_NON_DAQ:
                return decode_ccp_packet(payload, self.ccp, self._assume)
            if first == _CCP_CRM and len(payload) >= 3:
                command = self._ccp_commands.pop(payload[2], None)
                if command is not None and payload[1] == _CCP_ACKNOWLEDGE:
                    follow_ccp_command(command, payload, self.ccp, notes)
                    self.ccp.forget_routes()
            return None
        return None

    def observe_daq(self, payload: bytes) -> DaqFields:
        """observe() of a DAQ packet (from the XCP slave, first byte below
        0xFC), the record a capture takes most: the same in fewer steps."""
        notes = self._notes
        if notes.pending or not self._settings_noted:
            fields = self.observe(0, payload)
            assert fields is not None
            return fields
        self.notes = notes.pending
        return decode_xcp_packet(payload, False, self.xcp, self._assume)
