"""The record tools/unpack-libc leaves in the root of a C library it unpacked
(/var/lib/server-build/libc/ARCH/unpacked): one line per package, four fields
separated by tabs: PACKAGE:ARCH, VERSION, SOURCE, SOURCE VERSION. The
packages there were never installed, so dpkg does not know them; this is
what says which versions a build of that architecture links."""
import re

from release_formats import FormatError

BASE = "/var/lib/server-build/libc"
PACKAGE = re.compile(r"^[a-z0-9][a-z0-9.+-]+:([a-z0-9]+)$")
SOURCE = re.compile(r"^[a-z0-9][a-z0-9.+-]+$")
VERSION = re.compile(r"^[A-Za-z0-9.+~:-]+$")


def parse(text, arch):
    """{PACKAGE:ARCH: VERSION} of a record of architecture ARCH; FormatError
    for a line that is not four fields, a package of another architecture,
    a version or source version that is no Debian version, a package twice."""
    versions = {}
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split("\t")
        if len(fields) != 4:
            raise FormatError(f"line {number}: {len(fields)} fields, not 4")
        package, version, source, source_version = fields
        match = PACKAGE.match(package)
        if not match or match.group(1) != arch:
            raise FormatError(f"line {number}: '{package}' is not a package of {arch}")
        if not VERSION.match(version) or not VERSION.match(source_version) or not SOURCE.match(source):
            raise FormatError(f"line {number}: not a version, a source and its version")
        if package in versions:
            raise FormatError(f"line {number}: {package} a second time")
        versions[package] = version
    return versions


def recorded_version(package, base=BASE):
    """The version of PACKAGE (NAME:ARCH) unpacked under BASE/ARCH, or None
    when there is no such root, no record or no such package in it."""
    match = PACKAGE.match(package)
    if not match:
        return None
    try:
        with open(f"{base}/{match.group(1)}/unpacked", encoding="utf-8") as file:
            text = file.read(1 << 16)
        return parse(text, match.group(1)).get(package)
    except (OSError, UnicodeDecodeError, FormatError):
        return None
