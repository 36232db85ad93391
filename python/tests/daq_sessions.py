"""DAQ sessions made by hand, as a master and a slave would log them: the XCP
and CCP commands that configure DAQ with their answers, and the packets that
follow. Each builder gives (traffic type, bytes) steps."""

from __future__ import annotations

from typing import List, Optional, Sequence, Tuple

Step = Tuple[int, bytes]
Steps = List[Step]

XCP_SLAVE, XCP_MASTER, CCP_MASTER, CCP_SLAVE = 0, 1, 3, 4


def join(*parts: Sequence[Step]) -> Steps:
    return [step for part in parts for step in part]


class Order:
    """The slave's byte order, for the WORDs and DWORDs of commands and answers."""

    def __init__(self, motorola: bool = False) -> None:
        self.motorola = motorola

    def word(self, value: int) -> bytes:
        return value.to_bytes(2, "big" if self.motorola else "little")

    def dword(self, value: int) -> bytes:
        return value.to_bytes(4, "big" if self.motorola else "little")


INTEL = Order()


def command(*parts: bytes) -> Step:
    return (XCP_MASTER, b"".join(parts))


def res(data: bytes = b"") -> Step:
    return (XCP_SLAVE, b"\xff" + data)


def err(code: int = 0x22) -> Step:
    return (XCP_SLAVE, bytes([0xFE, code]))


def accepted(step: Step, answer: bytes = b"") -> Steps:
    return [step, res(answer)]


def daq(data: bytes) -> Step:
    return (XCP_SLAVE, data)


def stim(data: bytes) -> Step:
    return (XCP_MASTER, data)


def connect(motorola: bool = False, granularity: int = 0, max_dto: int = 256) -> Steps:
    basic = int(motorola) | granularity << 1
    return [command(b"\xff\x00"), res(bytes([0x05, basic, 0xFF]) + Order(motorola).word(max_dto) + b"\x01\x01")]


def processor_info(overload: int, min_daq: int, id_field: int, motorola: bool = False) -> Steps:
    """GET_DAQ_PROCESSOR_INFO: overload (0 none, 1 in the PID, 2 by event),
    MIN_DAQ and the identification field (0 absolute .. 3 aligned)."""
    o = Order(motorola)
    answer = bytes([0x11 | overload << 6]) + o.word(100) + o.word(1) + bytes([min_daq, id_field << 6])
    return [command(b"\xda"), res(answer)]


def resolution_info(size: int, unit: int, ticks: int, fixed: bool = False, motorola: bool = False) -> Steps:
    """GET_DAQ_RESOLUTION_INFO: timestamp size, unit code, ticks per step."""
    mode = size | (0x08 if fixed else 0) | unit << 4
    return [command(b"\xd9"), res(bytes([1, 8, 1, 8, mode]) + Order(motorola).word(ticks))]


def free_daq() -> Step:
    return command(b"\xd6")


def alloc_daq(count: int, o: Order = INTEL) -> Step:
    return command(b"\xd5\x00", o.word(count))


def alloc_odt(daq_list: int, count: int, o: Order = INTEL) -> Step:
    return command(b"\xd4\x00", o.word(daq_list), bytes([count]))


def alloc_odt_entry(daq_list: int, odt: int, count: int, o: Order = INTEL) -> Step:
    return command(b"\xd3\x00", o.word(daq_list), bytes([odt, count]))


def set_daq_ptr(daq_list: int, odt: int, entry: int, o: Order = INTEL) -> Step:
    return command(b"\xe2\x00", o.word(daq_list), bytes([odt, entry]))


def write_daq(address: int, size: int, extension: int = 0, bit: int = 0xFF, o: Order = INTEL) -> Step:
    return command(bytes([0xE1, bit, size, extension]), o.dword(address))


def set_daq_list_mode(daq_list: int, mode: int, o: Order = INTEL) -> Step:
    return command(bytes([0xE0, mode]), o.word(daq_list), o.word(0), b"\x01\x00")


def start_stop_daq_list(mode: int, daq_list: int, o: Order = INTEL) -> Step:
    return command(bytes([0xDE, mode]), o.word(daq_list))


def start_stop_synch(mode: int) -> Step:
    return command(bytes([0xDD, mode]))


def two_lists(o: Order = INTEL) -> Steps:
    """List 0 DAQ with a timestamp (ODT 0: a DWORD at 0x20001100 and a WORD
    at 0x20001104; ODT 1: bit 3 of 0x20001106), list 1 STIM (a WORD at
    0x20001200, extension 1); PIDs 0, 1 and 2."""
    return join(
        accepted(free_daq()), accepted(alloc_daq(2, o)), accepted(alloc_odt(0, 2, o)), accepted(alloc_odt(1, 1, o)),
        accepted(alloc_odt_entry(0, 0, 2, o)), accepted(alloc_odt_entry(0, 1, 1, o)),
        accepted(alloc_odt_entry(1, 0, 1, o)), accepted(set_daq_ptr(0, 0, 0, o)),
        accepted(write_daq(0x20001100, 4, o=o)), accepted(write_daq(0x20001104, 2, o=o)),
        accepted(set_daq_ptr(0, 1, 0, o)), accepted(write_daq(0x20001106, 1, bit=3, o=o)),
        accepted(set_daq_ptr(1, 0, 0, o)), accepted(write_daq(0x20001200, 2, extension=1, o=o)),
        accepted(set_daq_list_mode(0, 0x10, o)), accepted(set_daq_list_mode(1, 0x02, o)),
        accepted(start_stop_daq_list(2, 0, o), b"\x00"), accepted(start_stop_daq_list(2, 1, o), b"\x02"),
        accepted(start_stop_synch(1)),
    )


def configured(overload: int = 0, id_field: int = 0) -> Steps:
    """CONNECT, the DAQ information (2-byte timestamps of 10 µs) and two_lists()."""
    return join(connect(), processor_info(overload, 0, id_field), resolution_info(2, 4, 1), two_lists())


# ODT 0 of list 0: timestamp 0x1234, 0x12345678, 0x0102; ODT 1: 0x08 (bit 3 set).
ODT0 = daq(b"\x00\x34\x12\x78\x56\x34\x12\x02\x01")
ODT1 = daq(b"\x01\x08")


class Ccp:
    """A CCP master's commands with the slave's command return messages, the
    counter counting on."""

    def __init__(self) -> None:
        self.counter = 0

    def command(self, code: int, parameters: bytes, return_code: int = 0, data: bytes = b"",
                counter: Optional[int] = None) -> Steps:
        """The command and its answer, under the next counter or the one given."""
        if counter is None:
            counter = self.counter
            self.counter = (self.counter + 1) & 0xFF
        sent = bytes([code, counter]) + parameters.ljust(6, b"\x00")
        answer = bytes([0xFF, return_code, counter]) + data.ljust(5, b"\x00")
        return [(CCP_MASTER, sent), (CCP_SLAVE, answer)]

    def get_daq_size(self, daq_list: int, odts: int, first_pid: int) -> Steps:
        return self.command(0x14, bytes([daq_list, 0, 0, 0, 0x07, 0xE1]), 0, bytes([odts, first_pid]))

    def set_daq_ptr(self, daq_list: int, odt: int, element: int) -> Steps:
        return self.command(0x15, bytes([daq_list, odt, element]))

    def write_daq(self, size: int, address: int, extension: int = 0, return_code: int = 0) -> Steps:
        return self.command(0x16, bytes([size, extension]) + address.to_bytes(4, "big"), return_code)

    def start_stop(self, mode: int, daq_list: int, last_odt: int) -> Steps:
        return self.command(0x06, bytes([mode, daq_list, last_odt, 0, 0, 1]))


def dto(data: bytes) -> Step:
    """A CCP DAQ packet, padded to the 8 bytes of its CAN frame."""
    return (CCP_SLAVE, data.ljust(8, b"\x00"))
