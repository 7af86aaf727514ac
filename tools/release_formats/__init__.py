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
  project         the project's version, from CMakeLists.txt
  bounded         bounded reads and private copies of a folder's files
  archive         bounded reads of .tar.gz, .deb and ELF package notes
  verdict         what the verifier concludes from them
"""


class FormatError(ValueError):
    """Hostile or malformed input, refused: str(error) is the one line saying why."""


def shown(raw):
    """Bytes or text as a terminal may show it: printable ASCII, every other byte \\xNN."""
    if isinstance(raw, str):
        raw = raw.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in raw)
