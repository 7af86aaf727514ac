"""SHA256SUMS, as sha256sum writes it: one line a file, "SHA-256  NAME".

parse refuses the whole file on its first bad line (Refused names the line):
a carriage return or any other byte outside printable ASCII, a line that is
not a SHA-256 in lower case, two blanks (or a blank and *) and a name, a name
with a folder, "." or "..", SHA256SUMS or its signature listed, a name listed
twice, and a file of more than MAX_SUMS bytes.
"""
import re
from typing import NamedTuple

from . import FormatError, shown

MAX_SUMS = 1 << 20
SIGNATURE = "SHA256SUMS.minisig"
_LINE = re.compile(rb"([0-9a-f]{64}) [ *](.+)")


class Refused(FormatError):
    def __init__(self, number, why):
        super().__init__(f"SHA256SUMS line {number}: {why}")
        self.number = number


class Line(NamedTuple):
    number: int
    sha256: str
    name: str


def parse(data):
    """The lines of SHA256SUMS's bytes DATA, in order; Refused (or FormatError) at the first bad one."""
    if len(data) > MAX_SUMS:
        raise FormatError(f"SHA256SUMS is larger than {MAX_SUMS} bytes: not a release's")
    raw_lines = data.split(b"\n")
    if raw_lines[-1] == b"":
        raw_lines.pop()
    lines = []
    first = {}
    for number, raw in enumerate(raw_lines, 1):
        if b"\r" in raw:
            raise Refused(number, f"a carriage return ({shown(raw)})")
        if any(b < 0x20 or b >= 0x7F for b in raw):
            raise Refused(number, f"a control character or a byte outside printable ASCII ({shown(raw)})")
        match = _LINE.fullmatch(raw)
        if not match:
            raise Refused(number, f"not a sha256sum line ({shown(raw)})")
        name = match[2].decode("ascii")
        if name != name.strip(" "):
            raise Refused(number, f"{shown(name)} starts or ends with a blank")
        if "/" in name or "\\" in name or name in (".", ".."):
            raise Refused(number, f"{shown(name)} is not a file of the release's folder")
        if name in ("SHA256SUMS", SIGNATURE):
            raise Refused(number, f"SHA256SUMS cannot list {name}")
        if name in first:
            raise Refused(number, f"{name} is listed twice (lines {first[name]} and {number})")
        first[name] = number
        lines.append(Line(number, match[1].decode("ascii"), name))
    if not lines:
        raise FormatError("SHA256SUMS lists no file")
    return lines


def write(files):
    """SHA256SUMS's bytes for FILES, (name, SHA-256) pairs, in the order given."""
    return "".join(f"{sha256}  {name}\n" for name, sha256 in files).encode("ascii")
