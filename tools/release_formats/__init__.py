"""release_formats: the release's formats, read strictly and written in one place.

Everything a release folder, a ledger or an SBOM holds is hostile input:
each reader here bounds what it reads, checks every field before it is
used and raises FormatError (a ValueError) with one line saying why.
Nothing here runs a program. Standard library only.

  names           the release's file names and the architectures
  sums            SHA256SUMS lines
  ledger          docs/releases.md's rows
  sbom            the SBOM, read and written
  debian_version  Debian's version order, as dpkg compares
  changelog       CHANGELOG.md's entries, and a new one written on top
  project         the project's version, from CMakeLists.txt
  bounded         bounded reads and private copies of a folder's files
  archive         bounded reads of .tar.gz, .deb and ELF package notes
  verdict         what the verifier concludes from them
  unpacked        tools/unpack-libc's record of the packages it unpacked
"""


class FormatError(ValueError):
    """Hostile or malformed input, refused: str(error) is the one line saying why."""


def shown(raw):
    """Bytes or text as a terminal may show it: printable ASCII, every other byte \\xNN."""
    if isinstance(raw, str):
        raw = raw.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in raw)


def quoted(name):
    """NAME (text or bytes) as bash's printf %q writes it: as it is when it holds nothing special,
    backslashes before the special characters of printable text, $'...' otherwise."""
    raw = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
    safe = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,:=+@%^-"
    if not raw:
        return "''"
    if raw and all(b in safe for b in raw):
        return raw.decode("ascii")
    if raw and all(0x20 <= b < 0x7F for b in raw):
        return "".join(chr(b) if b in safe else "\\" + chr(b) for b in raw)
    named = {0x07: "\\a", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0B: "\\v", 0x0C: "\\f", 0x0D: "\\r",
             0x1B: "\\E", 0x27: "\\'", 0x5C: "\\\\"}
    return "$'" + "".join(named.get(b) or (chr(b) if 0x20 <= b < 0x7F else "\\%03o" % b) for b in raw) + "'"
