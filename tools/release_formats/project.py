"""The project's version: CMakeLists.txt's project(... VERSION X.Y.Z ...).

A version is three numbers without leading zeros (1.1.0, never 01.1.0), so
that one version has one spelling; Version orders them as numbers.
"""
import re
from typing import NamedTuple

from . import FormatError, shown

VERSION_PATTERN = r"(?:0|[1-9][0-9]{0,8})\.(?:0|[1-9][0-9]{0,8})\.(?:0|[1-9][0-9]{0,8})"
_VERSION = re.compile(VERSION_PATTERN)
# The line CMakeLists.txt sets it on, inside project( ... ).
_LINE = re.compile(r"\s*VERSION\s+(\S+?)\)?\s*")
_WORD = re.compile(r"\bVERSION\b")
MAX_CMAKELISTS = 1 << 20


class Version(NamedTuple):
    major: int
    minor: int
    patch: int

    def __str__(self):
        return f"{self.major}.{self.minor}.{self.patch}"


def parse_version(text):
    """Version of "X.Y.Z"; FormatError for anything else (a leading zero, a fourth part, a blank)."""
    if not isinstance(text, str) or not _VERSION.fullmatch(text):
        raise FormatError(f"{shown(str(text))} is not a version X.Y.Z (numbers without leading zeros)")
    return Version(*(int(part) for part in text.split(".")))


def version_from_cmakelists(text):
    """The version string of the project() call in CMakeLists.txt's text; FormatError without exactly one."""
    inside = False
    found = []
    for line in text.splitlines():
        if line.startswith("project("):
            inside = True
        if inside:
            if _WORD.search(line):
                match = _LINE.fullmatch(line)
                if not match:
                    raise FormatError(f"CMakeLists.txt: {shown(line)} is no VERSION X.Y.Z line of project()")
                found.append(match[1])
            if line.rstrip().endswith(")"):
                inside = False
    if len(found) != 1:
        raise FormatError(f"CMakeLists.txt has {len(found)} project(VERSION X.Y.Z) lines, not one")
    return str(parse_version(found[0]))


def read_project_version(path):
    """version_from_cmakelists of the file at PATH (bounded to 1 MiB)."""
    from .bounded import read_bounded

    return version_from_cmakelists(read_bounded(path, MAX_CMAKELISTS).decode("utf-8"))
