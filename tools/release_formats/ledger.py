"""The ledger of releases, docs/releases.md: its table's rows, newest first.

    | VERSION | YYYY-MM-DD | COMMIT | SHA-256 of SHA256SUMS |

read is strict, so that a row means the same to every tool: the file is
refused (LedgerError) when a line that starts with a bar (after any blanks)
is neither the table's header, its rule, nor a row exactly so spelled (one
blank each side of each field, a version without leading zeros, a real date,
a full commit id and SHA-256 in lower case); when two rows name one version,
one commit or one SHA-256; and when the rows are not in descending order of
version (compared as versions). A refused ledger gives no rows.
"""
import datetime
import re
from typing import NamedTuple

from . import FormatError, shown
from .project import VERSION_PATTERN, parse_version

MAX_LEDGER = 1 << 20
HEADER = "| version | date | commit | SHA-256 of SHA256SUMS |"
RULE = "|---|---|---|---|"
_ROW = re.compile(rf"\| ({VERSION_PATTERN}) \| ([0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}) \| ([0-9a-f]{{40}}) \| ([0-9a-f]{{64}}) \|")


class LedgerError(FormatError):
    pass


class Row(NamedTuple):
    version: str
    date: str
    commit: str
    sums_sha256: str
    line: int


def read(text, name="docs/releases.md"):
    """The rows of the ledger's TEXT, newest first; LedgerError naming NAME and the line otherwise."""
    if isinstance(text, bytes):
        if len(text) > MAX_LEDGER:
            raise LedgerError(f"{name} is larger than {MAX_LEDGER} bytes")
        try:
            text = text.decode("utf-8")
        except UnicodeDecodeError:
            raise LedgerError(f"{name} is not UTF-8 text") from None
    rows = []
    seen = {}
    for number, line in enumerate(text.split("\n"), 1):
        if not line.lstrip(" \t").startswith("|") or line in (HEADER, RULE):
            continue
        match = _ROW.fullmatch(line)
        if not match:
            raise LedgerError(f"{name} line {number} is not a ledger row: {shown(line)}")
        version, date, commit, sums = match.groups()
        try:
            datetime.date.fromisoformat(date)
        except ValueError:
            raise LedgerError(f"{name} line {number}: {date} is no date") from None
        for kind, value in (("version", version), ("commit", commit), ("SHA-256", sums)):
            if (kind, value) in seen:
                raise LedgerError(f"{name} names {kind} {value} twice (lines {seen[kind, value]} and {number})")
            seen[kind, value] = number
        if rows and parse_version(version) >= parse_version(rows[-1].version):
            raise LedgerError(f"{name} line {number}: {version} is not older than {rows[-1].version} above it "
                              "(newest first)")
        rows.append(Row(version, date, commit, sums, number))
    return rows


def by_version(rows, version):
    """The row of VERSION, compared as a version (None without one); FormatError for no version."""
    wanted = parse_version(version)
    return next((row for row in rows if parse_version(row.version) == wanted), None)


def by_sums(rows, sums_sha256):
    """The row whose SHA-256 of SHA256SUMS is SUMS_SHA256, or None."""
    return next((row for row in rows if row.sums_sha256 == sums_sha256), None)


def row_line(version, date, commit, sums_sha256):
    """The row as the ledger spells it (what tools/release prints for a release)."""
    line = f"| {version} | {date} | {commit} | {sums_sha256} |"
    if not _ROW.fullmatch(line):
        raise LedgerError(f"no ledger row: {shown(line)}")
    return line
