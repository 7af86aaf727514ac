"""CHANGELOG.md: its entries, newest first, and a new entry written on top.

An entry is a heading "## VERSION (YYYY-MM-DD)", then items "- ..." whose
continuation lines are indented by two spaces, at most 76 characters a
line; whatever stands before the first heading is the file's preamble.
read() gives the entries and refuses a heading of another form;
with_entry() puts a new entry above the top one, for a version greater
than every one the file holds.
"""
import re
from typing import NamedTuple

from . import FormatError, shown
from .project import parse_version

MAX_LINE = 76
_HEADING = re.compile(r"## (\S+) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)")


class Entry(NamedTuple):
    version: str
    date: str
    line: int  # the heading's line, counted from 1


def read(text):
    """The Entry of each heading of TEXT, in the file's order; FormatError for a "## " line of
    another form or a version that is not X.Y.Z."""
    entries = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.startswith("## "):
            continue
        match = _HEADING.fullmatch(line)
        if not match:
            raise FormatError(f"CHANGELOG.md:{number}: {shown(line[:80])} is no heading '## VERSION (YYYY-MM-DD)'")
        parse_version(match[1])
        entries.append(Entry(match[1], match[2], number))
    return entries


def with_entry(text, version, date, items):
    """TEXT with the entry of VERSION and DATE, its ITEMS (one line each), above the top entry."""
    entries = read(text)
    if not entries:
        raise FormatError("CHANGELOG.md has no entry to put a new one above")
    if parse_version(version) <= parse_version(entries[0].version):
        raise FormatError(f"{version} is not newer than the top entry's {entries[0].version}")
    if not _HEADING.fullmatch(f"## {version} ({date})"):
        raise FormatError(f"{shown(date)} is no date YYYY-MM-DD")
    lines = [f"- {item}" for item in items]
    if not lines or any(len(line) > MAX_LINE or "\n" in line for line in lines):
        raise FormatError(f"an entry's items are lines of at most {MAX_LINE} characters, and at least one")
    old = text.splitlines(keepends=True)
    at = entries[0].line - 1
    return "".join(old[:at]) + f"## {version} ({date})\n\n" + "".join(line + "\n" for line in lines) + "\n" \
        + "".join(old[at:])
