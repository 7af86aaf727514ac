"""Bounded reads, and private copies of a folder's files.

A file of a hostile folder is opened once, without following a symbolic
link (O_NOFOLLOW), and judged by what fstat says of that open file: a
regular file with one name (a hard link, st_nlink > 1, may be changed
through its other name) no larger than the bound. Its bytes are then read
once, into a copy that nobody else can change, and only the copy is used.
"""
import hashlib
import os
import stat

from . import FormatError, shown

CHUNK = 1 << 20


class Absent(FormatError):
    """The folder has no entry of that name."""


def _open_regular(name, limit, dir_fd=None):
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY, dir_fd=dir_fd)
    except FileNotFoundError:
        raise Absent(f"{shown(name)} is absent") from None
    except OSError as error:
        if error.errno == 40:  # ELOOP: the last part is a symbolic link
            raise FormatError(f"{shown(name)} is a symbolic link") from None
        raise FormatError(f"{shown(name)} cannot be opened: {os.strerror(error.errno)}") from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise FormatError(f"{shown(name)} is not a regular file")
        if info.st_nlink != 1:
            raise FormatError(f"{shown(name)} is a hard link ({info.st_nlink} names)")
        if info.st_size > limit:
            raise FormatError(f"{shown(name)} is {info.st_size} bytes, above the bound of {limit}")
    except BaseException:
        os.close(fd)
        raise
    return fd


def _read_all(fd, limit, sink):
    """Reads FD to its end into SINK, refusing a byte past LIMIT; returns (size, SHA-256)."""
    digest = hashlib.sha256()
    size = 0
    while True:
        chunk = os.read(fd, min(CHUNK, limit + 1 - size))
        if not chunk:
            return size, digest.hexdigest()
        size += len(chunk)
        if size > limit:
            raise FormatError(f"grew past the bound of {limit} bytes while it was read")
        digest.update(chunk)
        sink(chunk)


def read_bounded(name, limit, dir_fd=None):
    """The bytes of the regular file NAME (relative to DIR_FD if given), at most LIMIT; FormatError otherwise."""
    fd = _open_regular(name, limit, dir_fd)
    parts = []
    try:
        try:
            _read_all(fd, limit, parts.append)
        except FormatError as error:
            raise FormatError(f"{shown(name)} {error}") from None
    finally:
        os.close(fd)
    return b"".join(parts)


def copy_bounded(name, dir_fd, into_fd, limit):
    """Copies the regular file NAME of the folder DIR_FD into a new file of the same name in the
    folder INTO_FD (mode 0600), reading it once; returns (size, SHA-256 of the copy).
    Absent when there is no such entry; FormatError for a symbolic link, anything but a
    regular file, a hard link, or more than LIMIT bytes (refused from fstat, before a byte is read)."""
    fd = _open_regular(name, limit, dir_fd)
    try:
        out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=into_fd)
        try:
            def sink(chunk):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(out, view):]

            try:
                return _read_all(fd, limit, sink)
            except FormatError as error:
                raise FormatError(f"{shown(name)} {error}") from None
        finally:
            os.close(out)
    finally:
        os.close(fd)


def sha256_of(name, dir_fd=None, limit=1 << 40):
    """The SHA-256 of a file we made ourselves (a rebuilt one, a copy)."""
    fd = _open_regular(name, limit, dir_fd)
    try:
        return _read_all(fd, limit, lambda chunk: None)[1]
    finally:
        os.close(fd)
