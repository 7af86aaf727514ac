"""Bounded reads of a package: one member of a .tar.gz or a .deb, and an ELF binary's package note.

Nothing is unpacked to disk and no program runs: the gzip (or xz) stream is
inflated in memory, never past UNPACK_LIMIT bytes (TooLarge, before a member
is looked at), and the tar is read with tarfile from those bytes. A member
must be a regular file; a tree with a member outside it ("../", an absolute
name), a link or a device is refused.
"""
import io
import json
import lzma
import re
import struct
import tarfile
import zlib

from . import FormatError, shown

UNPACK_LIMIT = 64 << 20
NOTE_TYPE = 0xCAFE1A7E  # FDO_PACKAGING_METADATA
COMMIT = re.compile(r"[0-9a-f]{40}(-dirty)?|unknown")


class TooLarge(FormatError):
    pass


def gunzip(data, limit=UNPACK_LIMIT, what="the archive"):
    """The inflated bytes of the gzip stream DATA; TooLarge past LIMIT, FormatError if malformed."""
    decompressor = zlib.decompressobj(wbits=31)
    out = bytearray()
    pending = data
    try:
        while True:
            out += decompressor.decompress(pending, limit + 1 - len(out))
            if len(out) > limit:
                raise TooLarge(f"{what} unpacks to more than {limit >> 20} MiB")
            pending = decompressor.unconsumed_tail
            if not pending or decompressor.eof:
                break
    except zlib.error:
        raise FormatError(f"{what} is no gzip stream") from None
    if not decompressor.eof:
        raise FormatError(f"{what} is a cut gzip stream")
    return bytes(out)


def unxz(data, limit=UNPACK_LIMIT, what="the archive"):
    decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    out = bytearray()
    try:
        out += decompressor.decompress(data, limit + 1)
        while len(out) <= limit and not decompressor.eof and not decompressor.needs_input:
            out += decompressor.decompress(b"", limit + 1 - len(out))
    except lzma.LZMAError:
        raise FormatError(f"{what} is no xz stream") from None
    if len(out) > limit:
        raise TooLarge(f"{what} unpacks to more than {limit >> 20} MiB")
    if not decompressor.eof:
        raise FormatError(f"{what} is a cut xz stream")
    return bytes(out)


def tar_member(tar_bytes, member, what="the archive"):
    """The bytes of the regular file MEMBER of the uncompressed tar TAR_BYTES (None without one)."""
    found = None
    try:
        with tarfile.open(fileobj=io.BytesIO(tar_bytes), mode="r:") as tar:
            for info in tar:
                name = info.name[2:] if info.name.startswith("./") else info.name
                if name.startswith("/") or ".." in name.split("/"):
                    raise FormatError(f"{what} holds {shown(info.name)}, outside its tree")
                if not (info.isfile() or info.isdir()):
                    raise FormatError(f"{what} holds {shown(info.name)}, neither a file nor a folder")
                if name == member.removeprefix("./") and info.isfile():
                    if found is not None:
                        raise FormatError(f"{what} holds {shown(member)} twice")
                    found = tar.extractfile(info).read()
    except tarfile.TarError as error:
        raise FormatError(f"{what} is no tar ({type(error).__name__})") from None
    return found


def ar_members(data, what="the package"):
    """The members of the ar archive DATA (a .deb), as (name, bytes), in order."""
    if not data.startswith(b"!<arch>\n"):
        raise FormatError(f"{what} is no ar archive")
    offset, members = 8, []
    while offset < len(data):
        header = data[offset:offset + 60]
        if len(header) < 60 or header[58:60] != b"`\n":
            raise FormatError(f"{what} has a cut or malformed member header")
        name = header[:16].rstrip(b" ").removesuffix(b"/").decode("ascii", "replace")
        try:
            size = int(header[48:58].decode("ascii").strip())
        except ValueError:
            raise FormatError(f"{what} has a member of no size") from None
        start = offset + 60
        if size < 0 or start + size > len(data):
            raise FormatError(f"{what}: the member {shown(name)} runs past its end")
        members.append((name, data[start:start + size]))
        offset = start + size + (size & 1)
    return members


def deb_tree(data, limit=UNPACK_LIMIT, what="the package"):
    """The uncompressed tar of the .deb DATA's files (data.tar.gz, .xz or plain)."""
    members = ar_members(data, what)
    if not members or members[0] != ("debian-binary", b"2.0\n"):
        raise FormatError(f"{what} is no Debian package (no debian-binary 2.0 first)")
    for name, payload in members:
        if name == "data.tar.gz":
            return gunzip(payload, limit, what)
        if name == "data.tar.xz":
            return unxz(payload, limit, what)
        if name == "data.tar":
            if len(payload) > limit:
                raise TooLarge(f"{what} unpacks to more than {limit >> 20} MiB")
            return payload
    raise FormatError(f"{what} holds no data.tar.gz, data.tar.xz or data.tar")


def package_note(elf):
    """The package note (FDO_PACKAGING_METADATA) of the ELF binary ELF as a dict, or None without one."""
    if len(elf) < 64 or elf[:4] != b"\x7fELF" or elf[4] not in (1, 2) or elf[5] not in (1, 2):
        raise FormatError("no ELF binary")
    wide, order = elf[4] == 2, "<" if elf[5] == 1 else ">"
    try:
        if wide:
            shoff, = struct.unpack_from(order + "Q", elf, 0x28)
            shentsize, shnum = struct.unpack_from(order + "HH", elf, 0x3A)
        else:
            shoff, = struct.unpack_from(order + "I", elf, 0x20)
            shentsize, shnum = struct.unpack_from(order + "HH", elf, 0x2E)
        if shentsize != (64 if wide else 40) or shoff + shnum * shentsize > len(elf):
            raise FormatError("an ELF binary with malformed section headers")
        for index in range(shnum):
            base = shoff + index * shentsize
            if wide:
                kind, = struct.unpack_from(order + "I", elf, base + 4)
                offset, size = struct.unpack_from(order + "QQ", elf, base + 0x18)
            else:
                kind, = struct.unpack_from(order + "I", elf, base + 4)
                offset, size = struct.unpack_from(order + "II", elf, base + 0x10)
            if kind != 7:  # SHT_NOTE
                continue
            if offset + size > len(elf):
                raise FormatError("an ELF note section past the file's end")
            notes, at = elf[offset:offset + size], 0
            while at + 12 <= len(notes):
                namesz, descsz, note_type = struct.unpack_from(order + "III", notes, at)
                name_at = at + 12
                desc_at = name_at + ((namesz + 3) & ~3)
                end = desc_at + ((descsz + 3) & ~3)
                if end > len(notes) + 3 or desc_at + descsz > len(notes):
                    raise FormatError("a cut ELF note")
                if notes[name_at:name_at + namesz] == b"FDO\0" and note_type == NOTE_TYPE:
                    text = notes[desc_at:desc_at + descsz].rstrip(b"\0")
                    try:
                        value = json.loads(text.decode("utf-8"))
                    except (UnicodeDecodeError, ValueError, RecursionError):
                        raise FormatError("a package note that is no JSON") from None
                    if not isinstance(value, dict):
                        raise FormatError("a package note that is no JSON object")
                    return value
                at = end
    except struct.error:
        raise FormatError("a cut ELF binary") from None
    return None


def note_commit(elf, what="the binary"):
    """The commit the package note of ELF names, or None without a note; FormatError for another value."""
    try:
        note = package_note(elf)
    except FormatError as error:
        raise FormatError(f"{what}: {error}") from None
    if note is None:
        return None
    commit = note.get("commit")
    if not isinstance(commit, str) or not COMMIT.fullmatch(commit):
        raise FormatError(f"{what}: its package note's commit {shown(str(commit)[:80])} is no commit")
    return commit


def binary_of(kind, data, member, what):
    """The binary MEMBER of a release's .tar.gz (KIND "tar.gz") or .deb, bounded; None without it."""
    tree = gunzip(data, UNPACK_LIMIT, what) if kind == "tar.gz" else deb_tree(data, UNPACK_LIMIT, what)
    return tar_member(tree, member, what)
