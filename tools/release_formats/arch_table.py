"""architectures.tsv, the project's one table of architectures: its reader.

read_table(path=TABLE) gives the rows, each a dict of COLUMNS, in the
table's order; a malformed table (a row of the wrong width, a name twice, a
column missing, a name that is not a plain word) raises TableError, naming
the line. tools/architectures (for scripts) and names (the release's file
names) read it through here; CMake reads it in cmake/architectures.cmake.
"""
import os
import re

from . import FormatError

TABLE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "architectures.tsv")
COLUMNS = (
    "deb rpm uname triple qemu_user libc seccomp audit kernel_deb kernel_suite flavour "
    "qemu_system qemu_package machine console cpus virtio landing"
).split()
NAME = re.compile(r"^[a-z0-9][a-z0-9_.-]*$")


class TableError(FormatError):
    pass


def read_table(path=TABLE):
    """The rows of the table at PATH, each a dict of COLUMNS, in order."""
    try:
        with open(path, encoding="utf-8") as stream:
            lines = stream.read().split("\n")
    except OSError as error:
        raise TableError(f"{path}: {error.strerror}") from error
    header = None
    rows = []
    seen = set()
    for number, line in enumerate(lines, 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if header is None:
            if fields != COLUMNS:
                raise TableError(f"{path} line {number}: the header is not: {' '.join(COLUMNS)}")
            header = fields
            continue
        if len(fields) != len(header):
            raise TableError(f"{path} line {number}: {len(fields)} fields, not {len(header)}")
        row = dict(zip(header, fields))
        if any(value == "" for value in fields):
            raise TableError(f"{path} line {number}: an empty field (write - for none)")
        for column in ("deb", "rpm", "uname", "triple", "qemu_user", "kernel_deb", "flavour"):
            if not NAME.match(row[column]):
                raise TableError(f"{path} line {number}: {column} '{row[column]}' is not a plain name")
        if row["libc"] not in ("native", "multiarch", "unpacked", "cross"):
            raise TableError(f"{path} line {number}: libc is native, multiarch, unpacked or cross, not '{row['libc']}'")
        if row["virtio"] not in ("pci", "ccw"):
            raise TableError(f"{path} line {number}: virtio is pci or ccw, not '{row['virtio']}'")
        if row["landing"] not in ("full", "unit"):
            raise TableError(f"{path} line {number}: landing is full or unit, not '{row['landing']}'")
        if not row["cpus"].isdigit() or row["cpus"] == "0":
            raise TableError(f"{path} line {number}: cpus '{row['cpus']}' is not a count")
        if row["deb"] in seen:
            raise TableError(f"{path} line {number}: {row['deb']} a second time")
        seen.add(row["deb"])
        rows.append(row)
    if header is None:
        raise TableError(f"{path}: no header line")
    if not rows:
        raise TableError(f"{path}: no architecture")
    natives = [row for row in rows if row["libc"] == "native"]
    if len(natives) != 1:
        raise TableError(f"{path}: one architecture is the native one (libc native), not {len(natives)}")
    if natives[0]["landing"] != "full":
        raise TableError(f"{path}: the native architecture {natives[0]['deb']} is tested in full (landing full)")
    return rows
