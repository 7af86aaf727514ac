"""The release's file names, and the architectures a release is made for.

ARCHES is Debian's name and RPM's of every architecture, as
architectures.tsv (the project's one table, arch_table) gives them. Every
name a release holds is one of

    server-VERSION-ARCH-linux.tar.gz     (kind "tar.gz")
    server-VERSION-ARCH-linux.cdx.json   (kind "sbom")
    oneshot-tcp-receiver_VERSION_ARCH.deb            (kind "deb")
    oneshot-tcp-receiver-VERSION-1.RPMARCH.rpm       (kind "rpm")

with VERSION as project.VERSION_PATTERN has it.
"""
import re
from typing import NamedTuple

from . import FormatError, shown
from .arch_table import read_table
from .project import VERSION_PATTERN

# Debian's name, RPM's name (cmake/rpm.cmake's, from the same table), in the
# release's order.
ARCHES = tuple((row["deb"], row["rpm"]) for row in read_table())
PACKAGE = "oneshot-tcp-receiver"


def debian_arches():
    return tuple(debian for debian, _ in ARCHES)


def rpm_arch(arch):
    """RPM's name of Debian's architecture ARCH; FormatError for another word."""
    for debian, rpm in ARCHES:
        if debian == arch:
            return rpm
    raise FormatError(f"{shown(arch)} is not one of {' '.join(debian_arches())}")


def debian_arch(rpm):
    for debian, name in ARCHES:
        if name == rpm:
            return debian
    raise FormatError(f"{shown(rpm)} is no RPM architecture of {' '.join(debian_arches())}")


class ReleaseName(NamedTuple):
    version: str
    arch: str  # Debian's name
    kind: str  # "tar.gz", "sbom", "deb" or "rpm"


def _alternatives(words):
    return "|".join(re.escape(word) for word in words)


def _patterns():
    debian = _alternatives(debian_arches())
    rpm = _alternatives(name for _, name in ARCHES)
    version = f"({VERSION_PATTERN})"
    return (
        (re.compile(rf"server-{version}-({debian})-linux\.tar\.gz"), "tar.gz"),
        (re.compile(rf"server-{version}-({debian})-linux\.cdx\.json"), "sbom"),
        (re.compile(rf"{PACKAGE}_{version}_({debian})\.deb"), "deb"),
        (re.compile(rf"{PACKAGE}-{version}-1\.({rpm})\.rpm"), "rpm"),
    )


def parse(name):
    """The version, architecture and kind a release file's name gives; FormatError for any other name."""
    for pattern, kind in _patterns():
        match = pattern.fullmatch(name)
        if match:
            arch = debian_arch(match[2]) if kind == "rpm" else match[2]
            return ReleaseName(match[1], arch, kind)
    raise FormatError(f"{shown(name)} is no file of a release for {' '.join(debian_arches())}")


def name_of(kind, version, arch):
    """The file name of KIND for VERSION and Debian's ARCH (the inverse of parse)."""
    if kind == "tar.gz":
        return f"server-{version}-{arch}-linux.tar.gz"
    if kind == "sbom":
        return f"server-{version}-{arch}-linux.cdx.json"
    if kind == "deb":
        return f"{PACKAGE}_{version}_{arch}.deb"
    if kind == "rpm":
        return f"{PACKAGE}-{version}-1.{rpm_arch(arch)}.rpm"
    raise FormatError(f"no release file of kind {shown(kind)}")
