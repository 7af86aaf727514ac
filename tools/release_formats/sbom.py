"""The release's SBOM for one architecture: CycloneDX 1.5 JSON, as tools/sbom writes it.

build() makes it (from BUILD/package-documents/linked-components, the lines
cmake/package_documents.cmake writes), dumps() gives its bytes; read() takes
the bytes of one, at most MAX_SBOM, and checks every field it returns against
what build() writes: anything else raises Malformed, one line saying why.
"""
import hashlib
import json
import re
import urllib.parse
from typing import NamedTuple

from . import FormatError, shown
from .project import parse_version

MAX_SBOM = 4 << 20
MAX_DEPTH = 16
LICENCE = "MIT"
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?")
DEBIAN_VERSION = re.compile(r"[A-Za-z0-9.+~:-]{1,256}")
SOURCE = re.compile(r"[a-z0-9][a-z0-9+.-]*")
COMMIT = re.compile(r"[0-9a-f]{40}(-dirty)?|unknown")
ARCH = re.compile(r"[a-z0-9]{1,32}")
SHA256 = re.compile(r"[0-9a-f]{64}")
# An address a release was made from, as vcs_address() gives it.
ADDRESS = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://[!-~]{1,500}|[!-~]{1,500}")


class Malformed(FormatError):
    pass


class Linked(NamedTuple):
    source: str  # Debian's source package
    source_version: str
    package: str  # the binary package linked from, e.g. libc6-dev:arm64
    version: str


class Sbom(NamedTuple):
    name: str
    version: str
    arch: str
    commit: str  # 40 hex digits, or with -dirty, or "unknown"
    binary_sha256: str | None
    vcs_address: str | None  # the address the release was made from, if its clone had one
    tools: tuple  # (package, version) of the compiler
    linked: tuple  # Linked, in order, without repeats
    distro: str | None  # e.g. "debian-12"


def vcs_address(url):
    """URL as a release records and prints it: any user name, password or token left out."""
    if not isinstance(url, str) or not url or any(ord(c) < 0x21 or ord(c) > 0x7E for c in url):
        return None
    parts = urllib.parse.urlsplit(url)
    if parts.scheme and parts.netloc:
        host = parts.netloc.rpartition("@")[2]
        return urllib.parse.urlunsplit((parts.scheme, host, parts.path, "", ""))
    # scp-like user@host:path
    if ":" in url and "@" in url.split(":", 1)[0]:
        return url.split("@", 1)[1]
    return url


def _need(ok, what):
    if not ok:
        raise Malformed(what)


def _text(value, pattern, what):
    _need(isinstance(value, str) and pattern.fullmatch(value), f"{what} {shown(str(value)[:80])} is malformed")
    return value


def _list(owner, key, what):
    value = owner.get(key, [])
    _need(isinstance(value, list), f"malformed {what}")
    return value


def _depth(value, depth=0):
    _need(depth <= MAX_DEPTH, f"nested deeper than {MAX_DEPTH}")
    if isinstance(value, dict):
        for item in value.values():
            _depth(item, depth + 1)
    elif isinstance(value, list):
        for item in value:
            _depth(item, depth + 1)


def read(data, name=None, arch=None, version=None):
    """The Sbom in DATA (bytes). ARCH and VERSION, when given, are what the file's name says: the
    SBOM must say the same. Malformed otherwise."""
    try:
        _need(isinstance(data, bytes) and len(data) <= MAX_SBOM, f"larger than {MAX_SBOM} bytes")
        try:
            bom = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, RecursionError):
            raise Malformed("not UTF-8 JSON") from None
        except ValueError as error:
            raise Malformed(type(error).__name__) from None
        _depth(bom)
        _need(isinstance(bom, dict) and isinstance(bom.get("metadata"), dict), "no metadata")
        _need(bom.get("bomFormat") == "CycloneDX", "no CycloneDX document")
        subject = bom["metadata"].get("component")
        _need(isinstance(subject, dict) and isinstance(subject.get("properties"), list), "no component properties")
        properties = {}
        for p in subject["properties"]:
            _need(isinstance(p, dict) and isinstance(p.get("name"), str) and isinstance(p.get("value"), str),
                  "a property that is no name and value")
            _need(p["name"] not in properties, f"the property {shown(p['name'][:80])} twice")
            properties[p["name"]] = p["value"]
        own_arch = properties.get("debian:architecture")
        _need(isinstance(own_arch, str), "no debian:architecture")
        if arch is not None:
            _need(own_arch == arch, f"its architecture is {ascii(own_arch)}, its name's {arch}")
        _text(own_arch, ARCH, "its architecture")
        own_version = subject.get("version")
        if version is not None:
            _need(own_version == version, f"its version is {ascii(own_version)}, its name's {version}")
        try:
            parse_version(own_version)
        except FormatError:
            raise Malformed(f"its version {shown(str(own_version)[:80])} is no version") from None
        component_name = _text(subject.get("name"), SOURCE, "its name")
        commit = properties.get("vcs:commit")
        _need(isinstance(commit, str) and COMMIT.fullmatch(commit), f"its vcs:commit {ascii(commit)} is no commit")
        binary_sha256 = None
        for entry in _list(subject, "hashes", "hashes"):
            _need(isinstance(entry, dict) and entry.get("alg") == "SHA-256", "a hash that is no SHA-256")
            binary_sha256 = _text(entry.get("content"), SHA256, "the binary's SHA-256")
        address = None
        for reference in _list(subject, "externalReferences", "externalReferences"):
            _need(isinstance(reference, dict) and reference.get("type") == "vcs", "an external reference that is no vcs")
            address = _text(reference.get("url"), ADDRESS, "its vcs address")
            _need(vcs_address(address) == address, "its vcs address holds a user name or token")
        tools = []
        tool_list = bom["metadata"].get("tools", {})
        _need(isinstance(tool_list, dict) and isinstance(tool_list.get("components", []), list), "malformed tools")
        for tool in tool_list.get("components", []):
            _need(isinstance(tool, dict), "malformed tool")
            tools.append((_text(tool.get("name"), PACKAGE, "a tool's name"),
                          _text(tool.get("version"), DEBIAN_VERSION, "a tool's version")))
        components = _list(bom, "components", "components")
        linked = []
        distro = None
        for component in components:
            _need(isinstance(component, dict) and isinstance(component.get("properties", []), list),
                  "malformed component")
            source = _text(component.get("name"), SOURCE, "a component's name")
            source_version = _text(component.get("version"), DEBIAN_VERSION, "a component's version")
            purl = component.get("purl", "")
            _need(isinstance(purl, str), "a component's purl is no text")
            found = re.search(r"[?&]distro=([a-z0-9.-]{1,40})(&|$)", purl)
            distro = distro or (found and found[1])
            for p in component.get("properties", []):
                _need(isinstance(p, dict) and isinstance(p.get("name"), str), "malformed component property")
                if p["name"] == "debian:binary-package":
                    _need(isinstance(p.get("value"), str), "a binary package that is no text")
                    package, _, package_version = p["value"].partition(" ")
                    linked.append(Linked(source, source_version,
                                         _text(package, PACKAGE, "a binary package's name"),
                                         _text(package_version, DEBIAN_VERSION, "a binary package's version")))
        return Sbom(component_name, own_version, own_arch, commit, binary_sha256, address,
                    tuple(dict.fromkeys(tools)), tuple(dict.fromkeys(linked)), distro)
    except Malformed as error:
        raise Malformed(f"{shown(name)}: not an SBOM of this project: {error}" if name else str(error)) from None


def read_file(path, arch=None, version=None, name=None):
    """read() of the file at PATH, opened as bounded.read_bounded opens it."""
    from .bounded import read_bounded

    return read(read_bounded(path, MAX_SBOM), name=name or path, arch=arch, version=version)


def purl(name, version, **qualifiers):
    quoted = urllib.parse.quote(version, safe="")
    query = "&".join(f"{key}={urllib.parse.quote(value, safe='')}" for key, value in sorted(qualifiers.items()))
    return f"pkg:deb/debian/{name}@{quoted}" + (f"?{query}" if query else "")


def debian_release(os_release_text):
    """'debian-12' from /etc/os-release's text on Debian 12; None elsewhere."""
    fields = dict(line.split("=", 1) for line in os_release_text.splitlines() if "=" in line)
    if fields.get("ID") != "debian" or "VERSION_ID" not in fields:
        return None
    return "debian-" + fields["VERSION_ID"].strip('"')


def build(component_lines, name, version, arch, commit, binary=None, distro=None, address=None):
    """The SBOM (a dict) from linked-components' lines; BINARY the released binary's bytes;
    ADDRESS the address the release was made from (vcs_address() of it is recorded)."""
    qualifiers = {"distro": distro} if distro else {}
    sources = {}  # (source, version) -> component, in the order first linked
    tools = []
    for line in component_lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 9:
            raise FormatError(f"linked-components: {shown(line[:80])} is not 9 fields")
        kind, what, path, title, licence, package, package_version, source, source_version = fields
        if "unknown" in (package, source):
            raise FormatError(f"{path} is from no known Debian package")
        if kind == "compiler":
            tools.append({
                "type": "application",
                "name": package.split(":")[0],
                "version": package_version,
                "description": f"{title} {what.split()[-1]} ({path})",
                # It ran on the build machine, not on the architecture built for: no arch qualifier.
                "purl": purl(package.split(":")[0], package_version, **qualifiers),
            })
            continue
        key = (source, source_version)
        if key not in sources:
            ref = purl(source, source_version, arch="source", **qualifiers)
            sources[key] = {
                "type": "library",
                "bom-ref": ref,
                "name": source,
                "version": source_version,
                "description": title,
                "licenses": [{"expression": licence}],
                "purl": ref,
                "externalReferences": [
                    {"type": "distribution",
                     "url": f"https://snapshot.debian.org/package/{source}/{urllib.parse.quote(source_version, safe='')}/",
                     "comment": "the Debian source package, this version, kept for good"},
                ],
                "properties": [],
            }
        else:
            sources[key]["description"] += ", " + title
        sources[key]["properties"] += [
            {"name": "debian:binary-package", "value": f"{package} {package_version}"},
            {"name": "linked-file", "value": path},
        ]
    subject = {
        "type": "application",
        "bom-ref": name,
        "name": name,
        "version": version,
        "licenses": [{"license": {"id": LICENCE}}],
        "purl": f"pkg:generic/{name}@{urllib.parse.quote(version, safe='')}?arch={arch}",
        "properties": [
            {"name": "vcs:commit", "value": commit},
            {"name": "debian:architecture", "value": arch},
            {"name": "linkage", "value": "static"},
        ],
    }
    recorded = vcs_address(address) if address else None
    if recorded:
        subject["externalReferences"] = [{"type": "vcs", "url": recorded}]
    if binary is not None:
        subject["hashes"] = [{"alg": "SHA-256", "content": hashlib.sha256(binary).hexdigest()}]
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {"tools": {"components": tools}, "component": subject},
        "components": list(sources.values()),
        "dependencies": [
            {"ref": name, "dependsOn": [component["bom-ref"] for component in sources.values()]},
        ],
    }


def dumps(bom):
    """The SBOM's text, as a release holds it."""
    return json.dumps(bom, indent=2, sort_keys=False, ensure_ascii=False) + "\n"


def with_property(data, key, value):
    """The SBOM text DATA (bytes) with its component's property KEY set to VALUE, as whoever
    changed one would write it; Malformed when it holds no such property."""
    bom = json.loads(data.decode("utf-8"))
    properties = bom.get("metadata", {}).get("component", {}).get("properties", [])
    found = [p for p in properties if isinstance(p, dict) and p.get("name") == key]
    _need(len(found) == 1, f"{len(found)} properties named {shown(key[:80])}, not one")
    found[0]["value"] = value
    return json.dumps(bom, indent=2).encode("utf-8")
