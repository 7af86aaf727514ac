#!/usr/bin/env python3
"""tests/systemd/quoted_unit.py GUIDE UNIT

Checks that GUIDE (docs/guide.md) quotes UNIT (docs/server.service, the
unit tests/systemd/run boots) verbatim: one fenced block of GUIDE, opened by
a line "```ini", holds exactly UNIT's lines. Exit status 0 when it does, 1
when no block does (naming the first line that differs from the closest
block), 2 on bad usage or an unreadable file.
"""
import sys


def fenced_blocks(lines):
    """The ```ini blocks of a Markdown text, each as its list of lines."""
    blocks, block = [], None
    for line in lines:
        if block is None and line == "```ini":
            block = []
        elif block is not None and line == "```":
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def first_difference(block, unit):
    for number, (quoted, wanted) in enumerate(zip(block, unit), start=1):
        if quoted != wanted:
            return number, quoted, wanted
    return min(len(block), len(unit)) + 1, "(end)" if len(block) < len(unit) else block[len(unit)], ""


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as guide, open(argv[2], encoding="utf-8") as unit_file:
            blocks = fenced_blocks(guide.read().splitlines())
            unit = unit_file.read().splitlines()
    except OSError as error:
        print(f"quoted_unit: {error}", file=sys.stderr)
        return 2
    if unit in blocks:
        return 0
    if not blocks:
        print(f"quoted_unit: {argv[1]} has no ```ini block", file=sys.stderr)
        return 1
    closest = max(blocks, key=lambda block: first_difference(block, unit)[0])
    number, quoted, wanted = first_difference(closest, unit)
    print(f"quoted_unit: {argv[1]} does not quote {argv[2]}: line {number} of the closest block is "
          f"{quoted!r}, the unit's is {wanted!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
