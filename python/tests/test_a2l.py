"""The package names and scales from an A2L as tamsel-monitor does: each
session made by hand (every datatype and byte order, every conversion,
entries that hold several measurements or cut one, bit fields, arrays,
characteristics, structures, the commands that move memory, an A2L the slave
uploads, the DAQ settings an A2L gives) read by the monitor with --a2l gives
the rows and text lines that a Capture of the same records gives with a2l=,
and that the package reads from the monitor's pcapng and from the logged
jsonl. Files that cannot be read are refused with the monitor's words."""

from __future__ import annotations

import math
import subprocess
from pathlib import Path
from typing import Any, Dict, List, Sequence, Tuple

import pytest

import tamsel
import tamsel.a2l
from a2l_sessions import (
    ECU,
    FIXTURES,
    entry,
    little,
    measured,
    memory_commands,
    short_upload,
    small_a2l,
    uploaded,
    ecu_text,
    set_mta,
    uninformed_lists,
    upload,
)
from daq_sessions import Ccp, Order, Step, Steps, connect, dto, join
from support import TOOL_TIMEOUT, tool
from test_daq import captured, decoded_as_the_monitor, monitor_options

Options = Dict[str, Any]


def datatypes(*values: Tuple[int, int, int, int, int, int, int, int, float, float, float], motorola: bool = False
              ) -> List[bytes]:
    """The 44 bytes from 0x1000 holding u8 .. f64, once per set of values."""
    import struct

    order = ">" if motorola else "<"
    return [struct.pack(order + "BbHhIiQqefd", *v) for v in values]


EVERY_DATATYPE = [
    (0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0),
    (255, -128, 65535, -32768, 4294967295, -2147483648, 2**64 - 1, -2**63, -2.0, 1.5, -0.1),
    (1, 127, 4660, -2, 287454020, 123456789, 72623859790382856, -123, 65504.0, 3.0e38, math.pi),
    (7, -1, 1, 1, 1, -1, 1, -1, 5.960464477539063e-08, float("inf"), float("nan")),
]
CONVERSION_RAWS = [
    # speed, coolant, root, negroot, period, pressure, stepped, state, band, realband (f32), volts, untabled,
    # velocity, undefined
    (4840, 0, 9, 4, 50, 5, 15, 0, 0, 9.5, 1, 2, 100, 7),
    (0, 40, 16, 250, 0, 10, 5, 1, 10, 99.5, 2, 3, 0, 0),
    (65535, 255, -4, 9, 200, 50, 45, 2, 150, 200.0, 3, 4, 65535, 65535),
    (40, 100, 0, 0, 255, 0, 30, 7, 255, 250.0, 255, 255, 1, 1),
]


def conversions(*rows: Tuple[Any, ...]) -> List[bytes]:
    import struct

    return [struct.pack("<HBbBBBBBBfBBHH", *row) for row in rows]


UPLOAD_WITH_WARNINGS = small_a2l(
    '/include "XCP_104.aml"\n'
    '/begin MEASUREMENT speed "" UWORD Missing 0 0 0 65535 ECU_ADDRESS 0x1200 /end MEASUREMENT\n'
    + "".join(f'/begin MEASUREMENT m{i} "" UBYTE Gone{i} 0 0 0 255 ECU_ADDRESS 0x{0x1400 + i:X} /end MEASUREMENT\n'
              for i in range(12))
)
SPEED_SESSION = measured([entry(0x1200, 2)], [little(4840, 2), little(400, 2)])

GIVEN: Options = {"a2l": ECU}
IN_ANSWER = small_a2l('/begin MEASUREMENT speed "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x1200 /end MEASUREMENT')

CASES: Dict[str, Tuple[Steps, Options]] = {
    "every datatype, Intel": (measured([entry(0x1000, 44)], datatypes(*EVERY_DATATYPE)), GIVEN),
    "every datatype, Motorola": (measured([entry(0x1000, 44)], datatypes(*EVERY_DATATYPE, motorola=True),
                                          motorola=True), GIVEN),
    "byte orders of their own": (measured([entry(0x1100, 0x18)], [
        bytes(range(1, 0x19)), bytes.fromhex("00000080" "ffffff85" "11223344" "0102030405060708" "3fc00000")]), GIVEN),
    "every conversion": (measured([entry(0x1200, 0x14)], conversions(*CONVERSION_RAWS)), GIVEN),
    "every conversion, values cut by the packet": (measured([entry(0x1200, 2), entry(0x1202, 0x12)], [
        little(4840, 2) + bytes(5)]), GIVEN),
    "several in one entry, a gap, one the entry's end cuts": (measured(
        [entry(0x1300, 6), entry(0x1303, 1), entry(0x1302, 2)], [bytes.fromhex("2812ff7f01020304a5")]), GIVEN),
    "bit fields of one byte": (measured(
        [entry(0x1310, 1), entry(0x1310, 1, bit=0), entry(0x1310, 1, bit=1), entry(0x1310, 1, bit=4)],
        [b"\x00\x00\x00\x00", b"\xf7\xf7\xf7\xf7", b"\x85\x85\x85\x85"]), GIVEN),
    "arrays whole and cut": (measured([entry(0x1320, 8), entry(0x1330, 6), entry(0x1322, 4), entry(0x1330, 5)], [
        bytes.fromhex("2800d8ff0000ffff" "010203040506" "00000100" "0102030405")]), GIVEN),
    "characteristics, and a measurement over one": (measured([entry(0x1500, 0x17), entry(0x1000, 1)], [
        b"ECU-7\x00zz" + bytes.fromhex("100020003000" "4001" "030a1420010203") + b"\x2a"]), GIVEN),
    "a structure laid out twice, and extension 1": (measured([entry(0x1600, 8), entry(0x1000, 2, extension=1)], [
        bytes(range(40, 48)) + little(400, 2)]), GIVEN),
    "the memory commands move, Intel": (memory_commands(), GIVEN),
    "the memory commands move, Motorola": (memory_commands(motorola=True), GIVEN),
    "the A2L the slave uploads": (join(connect(), uploaded(ecu_text()), SPEED_SESSION,
                                       short_upload(0x1500, b"ECU-7\x00zz")), {}),
    "the A2L in GET_ID's answer": (join(connect(), uploaded(IN_ANSWER, in_answer=True),
                                        short_upload(0x1200, little(7, 2))), {}),
    "an uploaded A2L with an /include and warnings": (join(connect(), uploaded(UPLOAD_WITH_WARNINGS),
                                                           short_upload(0x1200, little(7, 2))), {}),
    "an uploaded A2L that cannot be read": (join(connect(), uploaded(small_a2l("/begin MEASUREMENT m")),
                                                 short_upload(0x1200, little(7, 2))), {}),
    "an upload broken off, and one too large": (join(
        connect(), uploaded(ecu_text())[:4], set_mta(0x1200), upload(little(7, 2)),
        uploaded(b"", announced=(64 << 20) + 1)), {}),
    "an upload while an A2L is given": (join(connect(), uploaded(ecu_text()), short_upload(0x1200, little(8, 2))),
                                        GIVEN),
}

XCP_SETTINGS = FIXTURES / "xcp_settings.a2l"
SETTINGS_CASES: Dict[str, Tuple[Steps, Options]] = {
    # The A2L says Motorola (PROTOCOL_LAYER) for the slave, Intel (MOD_COMMON) for its data.
    "the DAQ settings of IF_DATA XCP, where the capture is silent": (uninformed_lists([
        b"\x00\x00\x00\x00\x00\x10\x12\x34", b"\x00\x01\x00\x05"], Order(True)), {"a2l": XCP_SETTINGS}),
    "what the user gives wins over the A2L": (uninformed_lists([b"\x00\x00\x10\x12\x34"], Order(True)),
                                               {"a2l": XCP_SETTINGS, "daq_id": "absolute", "daq_timestamp": "2,1ms"}),
    "CCP's byte order from the A2L": (join(
        *(lambda s: [s.get_daq_size(0, 1, 0x10), s.set_daq_ptr(0, 0, 0), s.write_daq(2, 0x1004),
                     s.start_stop(1, 0, 0)])(Ccp()), [dto(b"\x10\x12\x34")]), {"a2l": XCP_SETTINGS}),
}


def arguments_of(options: Options) -> List[str]:
    """The monitor's options for the same."""
    words = monitor_options({name: value for name, value in options.items() if name != "a2l"})
    if "a2l" in options:
        words += ["--a2l", str(options["a2l"])]
    return words


def check_as_the_monitor(tmp_path: Path, steps: Sequence[Step], options: Options) -> List[tamsel.Record]:
    return decoded_as_the_monitor(tmp_path, steps, options, arguments_of(options), options)


@pytest.mark.parametrize("case", CASES)
def test_the_package_names_and_scales_as_the_monitor(tmp_path: Path, case: str) -> None:
    steps, options = CASES[case]
    check_as_the_monitor(tmp_path, steps, options)


@pytest.mark.parametrize("case", SETTINGS_CASES)
def test_the_daq_settings_an_a2l_gives_as_the_monitor(tmp_path: Path, case: str) -> None:
    steps, options = SETTINGS_CASES[case]
    check_as_the_monitor(tmp_path, steps, options)


def in_module(body: str) -> str:
    """A whole A2L whose one MODULE holds `body`, from line 4 on."""
    return f'ASAP2_VERSION 1 71\n/begin PROJECT P ""\n/begin MODULE M ""\n{body}\n/end MODULE\n/end PROJECT\n'


def monitor_on(tmp_path: Path, a2l: Path) -> Tuple[int, List[str]]:
    """What tamsel-monitor says of an A2L given with --a2l: its exit status and
    its lines about the A2L, without the prefix."""
    empty = tmp_path / "empty.jsonl"
    empty.write_bytes(b"")
    run = subprocess.run([tool("tamsel-monitor"), "--read", str(empty), "-q", "--a2l", str(a2l), "-o",
                          str(tmp_path / "out.txt")], capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    prefix = "tamsel-monitor: --a2l: "
    return run.returncode, [line[len(prefix):] for line in run.stderr.split("\n") if line.startswith(prefix)]


def package_on(a2l: Path) -> Tuple[int, List[str]]:
    """The same of tamsel.a2l.load(): 1 and the error, or 0 and the warnings."""
    try:
        read = tamsel.a2l.load(a2l)
    except tamsel.a2l.A2lError as error:
        return 1, [str(error)]
    more = [f"{read.warnings_left_out} warnings more"] if read.warnings_left_out else []
    return 0, read.warnings + more


MEASUREMENT = '/begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 0 255'
MALFORMED: Dict[str, str] = {
    "cut short inside a block": in_module(MEASUREMENT + "\n  ECU_ADDRESS 0x10\n")[:-28],
    "cut short inside the fixed parameters": '/begin PROJECT P ""\n/begin MODULE M ""\n/begin MEASUREMENT m "" UBYTE',
    "cut short after the last block": '/begin PROJECT P ""\n/begin MODULE M ""\n/end MODULE\n',
    "an /end that closes another block": in_module(MEASUREMENT + "\n/end CHARACTERISTIC"),
    "an /end in a skipped block that closes another": in_module(
        '/begin GROUP g "" /begin REF_MEASUREMENT a b\n/end GROUP /end REF_MEASUREMENT'),
    "an /end with nothing open": "/end PROJECT\n",
    "a /begin without a name": in_module('/begin "named" /end'),
    "no PROJECT at all": 'ASAP2_VERSION 1 71\n/begin HEADER "" /end HEADER\n',
    "a name where a string goes": in_module("/begin MEASUREMENT m long UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT"),
    "a datatype that is none": in_module('/begin MEASUREMENT m "" UINT8 NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT'),
    "a word where a number goes": in_module(MEASUREMENT + "\nECU_ADDRESS here /end MEASUREMENT"),
    "a negative address": in_module(MEASUREMENT + " ECU_ADDRESS -4 /end MEASUREMENT"),
    "a limit that is no number": in_module('/begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 low 1 /end MEASUREMENT'),
    "a byte order that is none": in_module(MEASUREMENT + " BYTE_ORDER SIDEWAYS /end MEASUREMENT"),
    "MATRIX_DIM without a number": in_module(MEASUREMENT + " MATRIX_DIM /end MEASUREMENT"),
    "MATRIX_DIM of seven": in_module(MEASUREMENT + " MATRIX_DIM 1 2 3 4 5 6 7 /end MEASUREMENT"),
    "a characteristic type that is none": in_module(
        '/begin CHARACTERISTIC c "" TABLE 0x10 L 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC'),
    "a conversion type that is none": in_module('/begin COMPU_METHOD cm "" LOG "%d" "" /end COMPU_METHOD'),
    "a coefficient that is a string": in_module(
        '/begin COMPU_METHOD cm "" RAT_FUNC "%d" "" COEFFS 0 1 "0" 0 0 1 /end COMPU_METHOD'),
    "a record layout part with a wrong datatype": in_module(
        "/begin RECORD_LAYOUT L FNC_VALUES 1 CHAR ROW_DIR DIRECT /end RECORD_LAYOUT"),
    "a reserved part of no size": in_module("/begin RECORD_LAYOUT L RESERVED 1 NIBBLE /end RECORD_LAYOUT"),
    "a table that holds fewer pairs than it says": in_module(
        '/begin COMPU_VTAB v "" TAB_VERB 4000000000\n0 "zero"\n1 "one"\n/end COMPU_VTAB'),
    "a count past 32 bits": in_module('/begin COMPU_TAB t "" TAB_INTP 99999999999 /end COMPU_TAB'),
    "an address past 64 bits": in_module(MEASUREMENT + " ECU_ADDRESS 0x1FFFFFFFFFFFFFFFF /end MEASUREMENT"),
    "an array past 32 bits": in_module(MEASUREMENT + " ARRAY_SIZE 4294967296 /end MEASUREMENT"),
    "a string never closed": in_module('/begin UNIT u "long\n\n/end UNIT'),
    "a string never closed after a doubled quote": in_module('/begin UNIT u "x"""\n\n/end UNIT'),
    "a comment never closed": in_module("/* where\nthe rest of the file is a comment"),
    "a name as long as the line, shown short": in_module('/begin MEASUREMENT m "" ' + "X" * 300),
    "an /include without a name": '/begin PROJECT P ""\n/begin MODULE M ""\n/include\n',
    "blocks nested too deep": in_module("/begin GROUP\n" * 100000),
    "blocks nested too deep inside one that is read": in_module(MEASUREMENT + "\n" + "/begin IF_DATA\n" * 100000),
    "a UTF-16 file cut short": "",
}


@pytest.mark.parametrize("case", MALFORMED)
def test_a_malformed_a2l_is_refused_as_the_monitor_refuses_it(tmp_path: Path, case: str) -> None:
    path = tmp_path / "test.a2l"
    if case.startswith("a UTF-16"):
        path.write_bytes("\ufeff".encode("utf-16-le") + in_module("/begin UNIT u \"°C\" ").encode("utf-16-le"))
    else:
        path.write_text(MALFORMED[case], encoding="utf-8")
    status, said = monitor_on(tmp_path, path)
    assert status == 1 and len(said) == 1
    assert package_on(path) == (status, said)
    assert said[0].startswith(f"{path}:")


def test_every_cut_of_a_real_file_is_refused_as_the_monitor_refuses_it(tmp_path: Path) -> None:
    whole = in_module(
        '/begin MOD_COMMON "" BYTE_ORDER MSB_FIRST /end MOD_COMMON\n'
        '/begin COMPU_METHOD cm "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n'
        '/begin COMPU_VTAB vt "" TAB_VERB 2 0 "off" 1 "on" DEFAULT_VALUE "?" /end COMPU_VTAB\n'
        '/* a comment */ /begin MEASUREMENT speed "say \\"rpm\\"" UWORD cm 0 0 0 16000 // and another\n'
        "  ECU_ADDRESS 0x1000 BIT_MASK 0xFFFF /begin IF_DATA XCP /begin DAQ_EVENT /end DAQ_EVENT /end IF_DATA\n"
        "/end MEASUREMENT\n"
        "/begin RECORD_LAYOUT L FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        '/begin CHARACTERISTIC c "" VALUE 0x2000 L 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n'
        "/begin IF_DATA XCP /begin DAQ DYNAMIC 0 1 0 IDENTIFICATION_FIELD_TYPE_ABSOLUTE /end DAQ /end IF_DATA")
    path = tmp_path / "test.a2l"
    path.write_text(whole, encoding="utf-8")
    assert package_on(path) == monitor_on(tmp_path, path) == (0, [])
    for cut in range(0, whole.rindex("PROJECT"), 7):
        path.write_text(whole[:cut], encoding="utf-8")
        status, said = monitor_on(tmp_path, path)
        assert status == 1
        assert package_on(path) == (status, said), f"cut at {cut}"


def test_warnings_are_the_monitors_and_the_rest_is_used(tmp_path: Path) -> None:
    lines = [
        '/include "XCP_104.aml"',
        '/begin COMPU_METHOD lin "" LINEAR "%d" "" /end COMPU_METHOD',
        '/begin COMPU_METHOD rat "" RAT_FUNC "%d" "" /end COMPU_METHOD',
        '/begin COMPU_METHOD tab "" TAB_NOINTP "%d" "" /end COMPU_METHOD',
        '/begin COMPU_METHOD verb "" TAB_VERB "%d" "" COMPU_TAB_REF none /end COMPU_METHOD',
        '/begin COMPU_METHOD form "" FORM "%d" "" /end COMPU_METHOD',
        '/begin CHARACTERISTIC c1 "" VALUE 0x10 NoLayout 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC',
        '/begin RECORD_LAYOUT Empty /end RECORD_LAYOUT',
        '/begin CHARACTERISTIC c2 "" VALUE 0x20 Empty 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC',
        '/begin INSTANCE i "" NoType 0x30 /end INSTANCE',
        '/begin TYPEDEF_STRUCTURE Loop "" 1 /begin STRUCTURE_COMPONENT again Loop 0 /end STRUCTURE_COMPONENT '
        "/end TYPEDEF_STRUCTURE",
        '/begin INSTANCE loop "" Loop 0x40 /end INSTANCE',
        '/begin MEASUREMENT huge "" A_UINT64 NO_COMPU_METHOD 0 0 0 1 MATRIX_DIM 65536 65536 ECU_ADDRESS 0 '
        "/end MEASUREMENT",
        *[f'/begin MEASUREMENT m{i} "" UBYTE cm{i} 0 0 0 1 ECU_ADDRESS 0x{0x100 + i:X} /end MEASUREMENT'
          for i in range(100)],
    ]
    path = tmp_path / "warned.a2l"
    path.write_text(in_module("\n".join(lines)), encoding="utf-8")
    status, said = monitor_on(tmp_path, path)
    assert status == 0 and said[-1] == "11 warnings more" and len(said) == 101
    assert package_on(path) == (status, said)
    read = tamsel.a2l.load(path)
    # What could be resolved is used: the measurements, unscaled.
    assert read.measurement_count == 100 and read.symbol_at(0x105) == "m5"


def test_includes_are_read_beside_the_file_within_their_bounds(tmp_path: Path) -> None:
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "conversions.a2l").write_text(
        '/begin COMPU_METHOD q "" LINEAR "%d" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n/include "../more.a2l"\n',
        encoding="utf-8")
    (tmp_path / "more.a2l").write_text('/include "absent.a2l"\n', encoding="utf-8")
    top = tmp_path / "top.a2l"
    top.write_text(in_module('/include "sub/conversions.a2l"\n'
                             '/begin MEASUREMENT s "" UWORD q 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT'),
                   encoding="utf-8")
    assert package_on(top) == monitor_on(tmp_path, top)
    assert tamsel.a2l.load(top).find("s").unit == "rpm"  # type: ignore[union-attr]

    # A cycle, and a chain deeper than 8 files.
    (tmp_path / "a.a2l").write_text('/include "b.a2l"\n', encoding="utf-8")
    (tmp_path / "b.a2l").write_text('\n/include a.a2l\n', encoding="utf-8")
    for i in range(1, 12):
        (tmp_path / f"f{i}").write_text(f"/include f{i + 1}\n", encoding="utf-8")
    (tmp_path / "twice").write_text("/include once\n/include once\n", encoding="utf-8")
    (tmp_path / "once").write_text("/* nothing */", encoding="utf-8")
    for name, body in [("cycle.a2l", '/include "a.a2l"'), ("chain.a2l", "/include f1"),
                       ("many.a2l", "/include twice\n" * 200), ("directory.a2l", '/include "sub"')]:
        path = tmp_path / name
        path.write_text(in_module(body), encoding="utf-8")
        status, said = monitor_on(tmp_path, path)
        assert status == 1, (name, said)
        assert package_on(path) == (status, said)
    for missing in (tmp_path / "nothing.a2l", tmp_path / "sub"):
        assert package_on(missing) == monitor_on(tmp_path, missing)


def test_what_the_package_gives_of_an_a2l(tmp_path: Path) -> None:
    # The fields in Python's terms, for sessions of the table above.
    records = captured(*CASES["every conversion"])
    first = next(r for r in records if r.kind == "DAQ")
    by_name = {signal.name: signal for signal in first.signals or ()}
    assert (by_name["speed"].value, by_name["speed"].unit, by_name["speed"].raw) == (1200.0, "rpm", b"\xe8\x12")
    assert (by_name["coolant"].value, by_name["state"].text, by_name["band"].text) == (-40.0, "off", "low")
    assert first.line(full=True).endswith("speed=1200 coolant=-40 root=3 negroot=-2 period=2 pressure=0.75 stepped=1.5 "
                                 "state=0 band=0 realband=9.5 volts=1 untabled=2 velocity=100 undefined=7")
    memory = captured(*CASES["the memory commands move, Intel"])
    assert [r.symbol for r in memory if r.symbol] == ["w+1", "speed", "name", "far", "idle", "shape", "shape+3",
                                                     "coolant"]
    answer = next(r for r in memory if r.answers == "SHORT_UPLOAD")
    assert answer.signals == (tamsel.Signal("speed", 0x1200, 0, 2, None, b"\xe8\x12", 1200.0, "rpm"),)

    ecu = tamsel.a2l.load(ECU)
    assert (ecu.measurement_count, ecu.characteristic_count) == (44, 5)
    assert (ecu.symbol_at(0x1201), ecu.symbol_at(0x1302), ecu.symbol_at(0x1000, extension=1)) == ("speed+1", None,
                                                                                                    "far")
    speed = ecu.find("speed")
    assert speed is not None and speed.datatype_name == "UWORD"
    value = ecu.value(speed, b"\x12\xe8", "motorola")
    assert value is not None and value.elements == [(4840, 1200.0, None)]


def test_what_one_a2l_may_take_is_bounded(tmp_path: Path) -> None:
    from tamsel.a2l._parser import loads_with
    from tamsel.a2l._source import Limits
    from tamsel.a2l._tokens import file_includes

    (tmp_path / "big.a2l").write_bytes(b" " * 5000)
    top = str(tmp_path / "top.a2l")
    including = in_module('/include "big.a2l"').encode()
    with pytest.raises(tamsel.a2l.A2lError) as refused:
        loads_with(including, top, file_includes, Limits(bytes=4096))
    assert str(refused.value) == (f'{top}:4: /include "big.a2l" ({tmp_path}/big.a2l): it holds 5000 bytes, more than '
                                  f"the {4096 - len(including)} that an A2L with its includes may still take")
    # An array of structures is a symbol per element and component, up to the bound.
    text = in_module('/begin TYPEDEF_MEASUREMENT T "" UBYTE NO_COMPU_METHOD 0 0 0 1 /end TYPEDEF_MEASUREMENT\n'
                     '/begin TYPEDEF_STRUCTURE S "" 2 /begin STRUCTURE_COMPONENT a T 0 /end STRUCTURE_COMPONENT\n'
                     '/begin STRUCTURE_COMPONENT b T 1 /end STRUCTURE_COMPONENT /end TYPEDEF_STRUCTURE\n'
                     '/begin INSTANCE many "" S 0x100 MATRIX_DIM 4000000000 /end INSTANCE')
    read = loads_with(text.encode(), "test.a2l", None, Limits(laid_out_symbols=10))
    assert [symbol.name for symbol in read.symbols][-2:] == ["many[4].a", "many[4].b"]
    assert read.warnings == ["test.a2l:7: many[5]: more than 10 symbols laid out from structures; the rest are left out"]
