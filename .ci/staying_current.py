"""What .ci/check-current and .ci/check-current-catches-stale share: the
packages each SBOM names as linked in, read by the release tools' own reader
(tools/release_formats), and Debian's newest version of each, found one way:
the greatest, in dpkg's order, of the versions the package archives offer,
as one `apt-cache policy` lists them. A version known only from dpkg's record
of what is installed here is offered by no archive, and does not count: with
no package lists, nothing is offered, and the checks say so.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from release_formats import FormatError, debian_version, sbom  # noqa: E402

__all__ = ["FormatError", "debian_version", "sbom", "native_arch", "linked", "linked_or_why", "newest_offered"]


def native_arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()


def linked(paths):
    """(SBOM, its Debian architecture, Linked) for each package each SBOM names, in order."""
    found = []
    for path in paths:
        bom = sbom.read_file(path)
        found += [(path, bom.arch, link) for link in bom.linked]
    return found


def linked_or_why(who, paths):
    """linked(PATHS), or None once WHO has said why there is nothing to check
    (no SBOM given, one that cannot be read, none that links a package)."""
    if not paths:
        print(f"usage: .ci/{who} SBOM...", file=sys.stderr)
        return None
    try:
        links = linked(paths)
    except (FormatError, OSError) as error:
        print(f"{who}: {error}", file=sys.stderr)
        return None
    if not links:
        print(f"{who}: the SBOMs name no linked package", file=sys.stderr)
        return None
    return links


def offered(packages, native):
    """{PACKAGE: [VERSION...]}: the versions the archives offer of each of PACKAGES (as
    the SBOMs name them: libc6-dev:amd64), from one `apt-cache policy` (every run
    reads all the package lists, which takes seconds). Its blocks start with the
    package's name as apt shows it (this machine's architecture left out) and list
    each version with the places it comes from below it."""
    shown = {(p[: -len(":" + native)] if p.endswith(":" + native) else p): p for p in packages}
    out = subprocess.run(["apt-cache", "policy", "--", *packages], capture_output=True, text=True).stdout
    versions = {p: [] for p in packages}
    name = version = None
    table = False
    for line in out.splitlines():
        if line and not line.startswith(" "):
            name, table, version = shown.get(line.rstrip(":")), False, None
        elif line.startswith("  Version table:"):
            table = True
        elif table and name and (line.startswith(" *** ") or line.startswith("     ")) and not line.startswith("      "):
            fields = line[5:].split()
            version = fields[0] if len(fields) == 2 else None
        elif table and name and version and line.startswith("        "):
            fields = line.split()
            if len(fields) >= 2 and fields[1] != "/var/lib/dpkg/status":
                versions[name].append(version)
    return versions


def newest_offered(packages, native):
    """{PACKAGE: Debian's newest version of it, or None where no archive offers it}."""
    return {p: debian_version.newest(v) if v else None for p, v in offered(packages, native).items()}
