"""The examples of the documentation's pages, as the page source gives them.

A page is Markdown (README.md, docs/*.md) or a manual page's scdoc source
(docs/man/*.scd). Each fenced block is one example, and the lines directly
above its fence may say what to do with it, one instruction a line:

    <!-- example: skip: REASON -->          Markdown
    ; example: skip: REASON                 scdoc

The instructions:

    skip: REASON        not run; REASON says why (it cannot be left empty)
    as: LANGUAGE        run it as sh, python or c (scdoc blocks have no language)
    file: NAME          not run: written to NAME for the examples after it
    with: OLD => NEW    run with every OLD replaced by NEW (OLD must occur;
                        \n in either is a line break)
    expect: REGEX       what it prints must match REGEX somewhere
    needs: FIXTURE      made before it runs: run.pcapng, run.jsonl, wireshark
    output              a block of output: what the last example run above it
                        printed (its lines in order: see matches_excerpt)
    output of: COMMAND  a block of output: what COMMAND prints

Without instructions a block with a language is run as that language, and a
block without one is run as a console session when its lines start with
"$ ", and must otherwise say what it is.
"""

from __future__ import annotations

import difflib
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

RUNNABLE = ("sh", "python", "c")
FIXTURES = ("run.pcapng", "run.jsonl", "wireshark")
MARKDOWN_MARK = re.compile(r"^\s*<!--\s*example:\s*(.*?)\s*-->\s*$")
SCDOC_MARK = re.compile(r"^;\s*example:\s*(.*?)\s*$")
FENCE = re.compile(r"^(\s*)```\s*([A-Za-z0-9_+-]*)\s*$")


class PageError(Exception):
    """A block whose instructions are missing, unknown or do not fit it."""


@dataclass
class Block:
    page: str
    line: int  # of the opening fence, counting from 1
    language: str  # "sh", "python", "c", "console", "output", or another fence language
    text: str
    skip: Optional[str] = None
    file: Optional[str] = None
    replacements: List[Tuple[str, str]] = field(default_factory=list)
    expect: List[str] = field(default_factory=list)
    needs: List[str] = field(default_factory=list)
    output_of: Optional[str] = None  # the command of an "output of:" block

    @property
    def where(self) -> str:
        return f"{self.page}:{self.line}"

    def text_to_run(self) -> str:
        text = self.text
        for old, new in self.replacements:
            if old not in text:
                raise PageError(f"{self.where}: 'with: {old} => {new}', but the example has no '{old}'")
            text = text.replace(old, new)
        return text


def _apply(block: Block, instruction: str) -> None:
    name, colon, value = instruction.partition(":")
    name, value = name.strip(), value.strip()
    if not colon and name == "output":
        block.language = "output"
    elif name == "skip" and value:
        block.skip = value
    elif name == "as" and value in RUNNABLE:
        block.language = value
    elif name == "file" and value and "/" not in value:
        block.file = value
    elif name == "with" and " => " in value:
        old, new = (part.replace("\\n", "\n") for part in value.split(" => ", 1))
        block.replacements.append((old, new))
    elif name == "expect" and value:
        re.compile(value)
        block.expect.append(value)
    elif name == "needs" and value in FIXTURES:
        block.needs.append(value)
    elif name == "output of" and value:
        block.language = "output"
        block.output_of = value
    else:
        raise PageError(f"{block.page}: an instruction this check does not know, or without its value: "
                        f"'{instruction}' (see tests/docs/examples.py)")


def _unescape_scdoc(line: str) -> str:
    return line.replace("\\\\", "\\")


def read_page(path: Path, name: str) -> List[Block]:
    """Every fenced block of the page, with its instructions."""
    scdoc = path.suffix == ".scd"
    mark = SCDOC_MARK if scdoc else MARKDOWN_MARK
    lines = path.read_text(encoding="utf-8").splitlines()
    blocks: List[Block] = []
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, language = opening.group(1), opening.group(2)
        body: List[str] = []
        j = i + 1
        while j < len(lines) and not re.match(r"^\s*```\s*$", lines[j]):
            body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j].lstrip())
            j += 1
        if j == len(lines):
            raise PageError(f"{name}:{i + 1}: a fence that is never closed")
        if scdoc:
            body = [_unescape_scdoc(b) for b in body]
        block = Block(page=name, line=i + 1, language=language or "", text="\n".join(body) + "\n")
        instructions: List[str] = []
        k = i - 1
        while k >= 0 and mark.match(lines[k]):
            instructions.insert(0, mark.match(lines[k]).group(1))  # type: ignore[union-attr]
            k -= 1
        for instruction in instructions:
            _apply(block, instruction)
        _settle_language(block, scdoc)
        blocks.append(block)
        i = j + 1
    return blocks


def _settle_language(block: Block, scdoc: bool) -> None:
    if block.language in ("bash", "shell"):
        block.language = "sh"
    if block.language == "":
        if scdoc:
            block.language = "sh"
        elif block.text.lstrip().startswith("$ "):
            block.language = "console"
    if block.skip or block.file:
        return
    if block.language == "":
        raise PageError(f"{block.where}: a block without a language: say what prints it "
                        f"(<!-- example: output of: COMMAND -->, or output for the example above it) "
                        f"or why it is not compared (skip: REASON)")
    if block.language not in RUNNABLE + ("console", "output"):
        raise PageError(f"{block.where}: a {block.language} example cannot be run here: "
                        f"mark it skip: REASON")


# --- Output, as the pages show it ------------------------------------------------

# A decimal number, also as the shortest form of a small one writes it
# (2.6e-05): its exponent has a sign, so that hex such as "0e03" stays.
_NUMBER = re.compile(r"\b(?:\d+(?:\.\d+)?e[-+]\d+|\d+)\b")
_SPACE = re.compile(r"\s+")
# A date with the names of its day and month, as Vector's ASC writes it
# ("Mon Jan 04 09:29:43.495 am 2027"): its words change with the day.
_NAMED_DATE = re.compile(r"\b(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d+ \d+:\d+:\d+(?:\.\d+)? (?:am|pm) \d+\b")


def shape(line: str) -> str:
    """A line as it is compared: every decimal number one placeholder (a hex byte
    such as F0 stays, and so does hex such as 0e03), and so is a date written
    with its day's and month's names; spaces collapsed.

    Times, counts, latencies and dates change from run to run; the words, the
    names, the order and the bytes that are no decimal number do not."""
    return _SPACE.sub(" ", _NUMBER.sub("#", _NAMED_DATE.sub("#", line))).strip()


def matches_excerpt(excerpt: str, streams: Sequence[str]) -> Optional[str]:
    """None when the streams printed (standard output, standard error) show
    what `excerpt` shows; otherwise why not.

    Each line of the excerpt must be printed, on one of the streams, and the
    lines that a stream shows must come in the excerpt's order there; any lines
    may come between them (a "..." line is only there for the reader). Two
    streams, or two processes writing to one, interleave as they please, so no
    excerpt can ask for two of its lines to be neighbours."""
    wanted = [shape(line) for line in excerpt.splitlines() if line.strip() and line.strip() != "..."]
    actual = [[shape(line) for line in stream.splitlines() if line.strip()] for stream in streams]
    at = [0] * len(actual)
    for line in wanted:
        for n, lines in enumerate(actual):
            found = next((i for i in range(at[n], len(lines)) if lines[i] == line), None)
            if found is not None:
                at[n] = found + 1
                break
        else:
            if any(line in lines for lines in actual):
                return f"'{line}' is printed, but not after the lines the excerpt shows before it"
            nearest = difflib.get_close_matches(line, [a for lines in actual for a in lines], n=1)
            return f"'{line}' is not printed" + (f" (the closest line: '{nearest[0]}')" if nearest else "")
    return None


def console_steps(block: Block) -> List[Tuple[str, str]]:
    """A console session's commands ("$ " lines, continued by a trailing
    backslash), each with the output the page shows for it."""
    steps: List[Tuple[str, str]] = []
    lines = block.text_to_run().splitlines()
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise PageError(f"{block.where}: a console session starts with a '$ ' line")
        command = lines[i][2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1] + " " + lines[i].strip()
        shown: List[str] = []
        i += 1
        while i < len(lines) and not lines[i].startswith("$ "):
            shown.append(lines[i])
            i += 1
        steps.append((command, "\n".join(shown)))
    return steps


def read_page_list(path: Path) -> List[str]:
    """The pages to check: one a line, relative to the project; # starts a note."""
    pages = []
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            pages.append(line)
    return pages


def substitutions(prefix: str) -> Dict[str, str]:
    """The prefix the pages install into, as the check's own."""
    return {"/opt/tamsel": prefix}
