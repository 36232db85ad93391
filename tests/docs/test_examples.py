"""How the check reads a page and compares what an example printed: the faults
that would let a page drift unnoticed (an excerpt that no longer matches, an
instruction that no longer fits its example, a block nobody decided about)."""

from __future__ import annotations

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import examples  # noqa: E402

PRINTED_OUT = """\
     0.006  XCP M->S  CMD DOWNLOAD                                         4  F0 02 12 34
     0.006  XCP S->M  ERR ERR_ACCESS_LOCKED (DOWNLOAD) +0 ms               2  FE 25
     0.507  XCP M->S  STIM pid=1                                           5  01 07 00 00 00
"""
PRINTED_ERR = "tamsel-tap: 1 master in 1.512 s\ntamsel-monitor: 120 records in 2.259 s\n"


def read(text: str, suffix: str = ".md") -> list:
    with tempfile.TemporaryDirectory() as folder:
        page = Path(folder) / f"page{suffix}"
        page.write_text(text, encoding="utf-8")
        return examples.read_page(page, page.name)


class Excerpts(unittest.TestCase):
    def test_what_matches_and_what_does_not(self) -> None:
        cases = [
            # times, latencies and counts of another run
            ("    1.2  XCP S->M  ERR ERR_ACCESS_LOCKED (DOWNLOAD) +31 ms  2  FE 25", True),
            # lines of both streams, each in its own order, "..." between
            ("0.006 XCP M->S CMD DOWNLOAD 4 F0 02 12 34\n...\n0.507 XCP M->S STIM pid=1 5 01 07 00 00 00\n"
             "tamsel-tap: 1 master in 9.9 s\ntamsel-monitor: 7 records in 1.0 s", True),
            # a line is compared whole
            ("CMD DOWNLOAD 4 F0 02 12 34", False),
            # another name, another byte that is no number, another word
            ("0.006 XCP S->M ERR ERR_ACCESS_DENIED (DOWNLOAD) +0 ms 2 FE 25", False),
            ("0.006 XCP M->S CMD DOWNLOAD 4 F1 02 12 34", False),
            ("tamsel-monitor: 120 records in 2.259 s (53.1 records/s)", False),
            # one stream's lines out of their order
            ("0.507 XCP M->S STIM pid=1 5 01 07 00 00 00\n0.006 XCP M->S CMD DOWNLOAD 4 F0 02 12 34", False),
        ]
        for excerpt, matches in cases:
            with self.subTest(excerpt=excerpt):
                why = examples.matches_excerpt(excerpt, [PRINTED_OUT, PRINTED_ERR])
                self.assertEqual(why is None, matches, why)

    def test_a_number_in_exponent_form_and_a_named_date_are_one_number(self) -> None:
        for line, shaped in [("[DAQ time (s): 2.6e-05]", "[DAQ time (s): #]"),
                             ("384,1.3e-05,13,0x20001100", "#,#,#,0x20001100"),
                             ('"hex":"0e03","daq_time_s":1e+20', '"hex":"0e03","daq_time_s":#'),
                             # an ASC date, whose words change with the day; the words beside it stay
                             ("Begin Triggerblock Mon Jan 04 09:29:43.495 am 2027", "Begin Triggerblock #"),
                             ("date Sat Dec 31 11:59:59.999 pm 2044", "date #"),
                             ("Mon Jan ends", "Mon Jan ends")]:
            with self.subTest(line=line):
                self.assertEqual(examples.shape(line), shaped)

    def test_the_ascii_line_art_and_the_words_survive_shaping(self) -> None:
        self.assertEqual(examples.shape("  3.612  !!!!!!!! OVERFLOW: records lost from 3.612 s on"),
                         "#.# !!!!!!!! OVERFLOW: records lost from #.# s on")


class Pages(unittest.TestCase):
    def test_instructions_are_read_from_the_lines_above_the_fence(self) -> None:
        blocks = read("text\n<!-- example: with: 10 => 1 -->\n<!-- example: expect: ^done$ -->\n"
                      "```sh\nsleep 10\n```\n\n  <!-- example: skip: Windows -->\n  ```bat\n  dir\n  ```\n")
        self.assertEqual([(b.language, b.text_to_run(), b.expect, b.skip) for b in blocks],
                         [("sh", "sleep 1\n", ["^done$"], None), ("bat", "dir\n", [], "Windows")])

    def test_blocks_nobody_decided_about_are_errors(self) -> None:
        for page in ["```\nsome output\n```\n",  # output of what?
                     "```powershell\ndir\n```\n",  # cannot run here, no reason given
                     "<!-- example: skip: -->\n```sh\ntrue\n```\n",  # a skip needs a reason
                     "<!-- example: run it -->\n```sh\ntrue\n```\n",  # not an instruction
                     "```sh\ntrue\n"]:  # never closed
            with self.subTest(page=page), self.assertRaises(examples.PageError):
                read(page)

    def test_an_instruction_whose_text_left_the_example_fails_it(self) -> None:
        (block,) = read("<!-- example: with: --duration 10 => --duration 1 -->\n```sh\ntamsel-sim\n```\n")
        with self.assertRaises(examples.PageError):
            block.text_to_run()

    def test_manual_pages_are_shell_unless_told_and_lose_their_escapes(self) -> None:
        blocks = read("; example: as: c\n```\nputs(\"a\\\\n\");\n```\n```\ntshark -i tamsel \\\\\n  -w x\n```\n",
                      ".scd")
        self.assertEqual([(b.language, b.text) for b in blocks],
                         [("c", 'puts("a\\n");\n'), ("sh", "tshark -i tamsel \\\n  -w x\n")])

    def test_a_console_session_pairs_each_command_with_its_output(self) -> None:
        (block,) = read("```\n$ tshark -r a \\\n    -Y b\n  1 x\n  2 y\n$ true\n```\n")
        self.assertEqual(examples.console_steps(block), [("tshark -r a  -Y b", "  1 x\n  2 y"), ("true", "")])


if __name__ == "__main__":
    unittest.main()
