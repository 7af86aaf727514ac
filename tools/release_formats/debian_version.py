"""Debian's version order, as dpkg compares versions ([epoch:]upstream[-revision])."""
import functools
import re

from . import FormatError, shown

_EPOCH = re.compile(r"[0-9]{1,9}")
_UPSTREAM = re.compile(r"[0-9][A-Za-z0-9.+~:-]*")
_REVISION = re.compile(r"[A-Za-z0-9.+~]+")


def split(version):
    """(epoch, upstream, revision) of VERSION, split as dpkg splits it; FormatError for no Debian version."""
    if not isinstance(version, str) or len(version) > 256:
        raise FormatError(f"{shown(str(version)[:80])} is no Debian version")
    epoch, colon, rest = version.partition(":")
    if not colon:
        epoch, rest = "0", version
    upstream, hyphen, revision = rest.rpartition("-")
    if not hyphen:
        upstream, revision = rest, ""
    if (not _EPOCH.fullmatch(epoch) or not _UPSTREAM.fullmatch(upstream)
            or (hyphen and not _REVISION.fullmatch(revision)) or (":" in upstream and not colon)):
        raise FormatError(f"{shown(version)} is no Debian version")
    return int(epoch), upstream, revision


def _order(char):
    if char == "~":
        return -1
    if char.isdigit():
        return 0
    if char.isalpha():
        return ord(char)
    return ord(char) + 256


def _compare_part(a, b):
    i = j = 0
    while i < len(a) or j < len(b):
        first_diff = 0
        while (i < len(a) and not a[i].isdigit()) or (j < len(b) and not b[j].isdigit()):
            ac = _order(a[i]) if i < len(a) else 0
            bc = _order(b[j]) if j < len(b) else 0
            if ac != bc:
                return ac - bc
            i += 1
            j += 1
        while i < len(a) and a[i] == "0":
            i += 1
        while j < len(b) and b[j] == "0":
            j += 1
        while i < len(a) and a[i].isdigit() and j < len(b) and b[j].isdigit():
            if not first_diff:
                first_diff = ord(a[i]) - ord(b[j])
            i += 1
            j += 1
        if i < len(a) and a[i].isdigit():
            return 1
        if j < len(b) and b[j].isdigit():
            return -1
        if first_diff:
            return first_diff
    return 0


def compare(a, b):
    """Negative, zero or positive as Debian version A is older than, equal to or newer than B."""
    ea, ua, ra = split(a)
    eb, ub, rb = split(b)
    if ea != eb:
        return -1 if ea < eb else 1
    result = _compare_part(ua, ub) or _compare_part(ra, rb)
    return (result > 0) - (result < 0)


def newest(versions):
    """The newest of VERSIONS in dpkg's order (whatever their order); FormatError for none or a bad one."""
    versions = list(versions)
    if not versions:
        raise FormatError("no version to choose from")
    return max(versions, key=functools.cmp_to_key(compare))
