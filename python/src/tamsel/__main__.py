"""python3 -m tamsel COMMAND: the package's commands (one so far, report)."""

from __future__ import annotations

import sys
from typing import Optional, Sequence

COMMANDS = {"report": "an interactive HTML report of a capture, as tamsel-report makes it"}


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    if arguments[:1] == ["report"]:
        from .report import main as report

        return report(arguments[1:])
    listed = "; ".join(f"{name}: {what}" for name, what in COMMANDS.items())
    if arguments[:1] in (["-h"], ["--help"]):
        print(f"usage: python3 -m tamsel COMMAND [ARGUMENTS]; commands: {listed}")
        return 0
    wrong = f"no command '{arguments[0]}'" if arguments else "no command given"
    print(f"python3 -m tamsel: {wrong}; commands: {listed} (see python3 -m tamsel report --help)", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
