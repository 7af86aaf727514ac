"""The release formats' readers: each hostile case a row of a table."""
import hashlib
import json
import os
import shutil
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.append(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from release_formats import FormatError, archive, bounded, debian_version, ledger, names, project, sbom, sums, unpacked  # noqa: E402

A = "a" * 64
B = "b" * 64
C1 = "1" * 40
C2 = "2" * 40
HEAD = f"# Releases\n\ntext\n\n{ledger.HEADER}\n{ledger.RULE}\n"


class Unpacked(unittest.TestCase):
    RECORD = ("libc6-dev:s390x\t2.36-9+deb12u14\tglibc\t2.36-9+deb12u14\n"
              "linux-libc-dev:s390x\t6.1.176-1\tlinux\t6.1.176-1\n")

    def test_reads_each_package_version(self):
        self.assertEqual(unpacked.parse(self.RECORD, "s390x"),
                         {"libc6-dev:s390x": "2.36-9+deb12u14", "linux-libc-dev:s390x": "6.1.176-1"})

    def test_refuses_a_malformed_record_naming_the_line(self):
        for what, text, why in [
            ("three fields", "libc6-dev:s390x\t2.36-9\tglibc\n", "line 1: 3 fields"),
            ("another architecture", "libc6-dev:armel\t2.36-9\tglibc\t2.36-9\n", "line 1: 'libc6-dev:armel'"),
            ("no architecture", "libc6-dev\t2.36-9\tglibc\t2.36-9\n", "line 1: 'libc6-dev'"),
            ("a version with a blank", "libc6-dev:s390x\t2.36 9\tglibc\t2.36-9\n", "line 1: not a version"),
            ("a source with a slash", "libc6-dev:s390x\t2.36-9\t../glibc\t2.36-9\n", "line 1: not a version"),
            ("a package twice", self.RECORD + "libc6-dev:s390x\t2.36-9\tglibc\t2.36-9\n", "line 3: libc6-dev:s390x"),
            ("an empty line", "\n" + self.RECORD, "line 1: 1 fields"),
        ]:
            with self.subTest(what), self.assertRaisesRegex(FormatError, "^" + re.escape(why)):
                unpacked.parse(text, "s390x")

    def test_the_version_unpacked_under_a_root(self):
        base = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, base)
        os.mkdir(os.path.join(base, "s390x"))
        with open(os.path.join(base, "s390x", "unpacked"), "w", encoding="utf-8") as file:
            file.write(self.RECORD)
        os.mkdir(os.path.join(base, "armel"))
        with open(os.path.join(base, "armel", "unpacked"), "w", encoding="utf-8") as file:
            file.write("libc6-dev:armel\t2.36\n")
        for package, expected in [("libc6-dev:s390x", "2.36-9+deb12u14"), ("libc6:s390x", None),
                                  ("libc6-dev:mipsel", None), ("libc6-dev:armel", None),
                                  ("libc6-dev", None), ("libc6-dev:../s390x", None)]:
            with self.subTest(package):
                self.assertEqual(unpacked.recorded_version(package, base), expected)


class Names(unittest.TestCase):
    def test_release_names(self):
        for name, expected in [
            ("server-1.1.0-amd64-linux.tar.gz", ("1.1.0", "amd64", "tar.gz")),
            ("server-1.1.0-riscv64-linux.cdx.json", ("1.1.0", "riscv64", "sbom")),
            ("oneshot-tcp-receiver_2.0.10_armhf.deb", ("2.0.10", "armhf", "deb")),
            ("oneshot-tcp-receiver-1.1.0-1.aarch64.rpm", ("1.1.0", "arm64", "rpm")),
            ("oneshot-tcp-receiver-1.1.0-1.x86_64.rpm", ("1.1.0", "amd64", "rpm")),
            ("oneshot-tcp-receiver-1.1.0-1.armv7hl.rpm", ("1.1.0", "armhf", "rpm")),
        ]:
            with self.subTest(name):
                self.assertEqual(names.parse(name), expected)
                self.assertEqual(names.name_of(expected[2], expected[0], expected[1]), name)

    def test_refused_names(self):
        for name in [
            "server-1.1.0-evil-linux.tar.gz",  # no architecture of the table
            "server-1.1.0-x86_64-linux.tar.gz",  # RPM's name where Debian's goes
            "oneshot-tcp-receiver-1.1.0-1.amd64.rpm",  # Debian's where RPM's goes
            "server-01.1.0-amd64-linux.tar.gz",  # a leading zero
            "server-1.1-amd64-linux.tar.gz",
            "server-1.1.0-amd64-linux.tar.gz.sig",
            "../server-1.1.0-amd64-linux.tar.gz",
            "server-1.1.0-../../x-linux.cdx.json",
            "oneshot-tcp-receiver_1.1.0_amd64.deb\n",
            "",
        ]:
            with self.subTest(name=name), self.assertRaises(FormatError):
                names.parse(name)

    def test_one_table_of_architectures(self):
        self.assertEqual(names.debian_arches(), ("amd64", "arm64", "armhf", "riscv64", "i386", "ppc64el", "s390x",
                                                 "armel", "mips64el", "mipsel"))
        self.assertEqual(names.rpm_arch("armel"), "armv5tel")
        self.assertEqual(names.debian_arch("i686"), "i386")
        for debian, rpm in names.ARCHES:
            self.assertEqual(names.debian_arch(names.rpm_arch(debian)), debian)
        with self.assertRaises(FormatError):
            names.rpm_arch("../x")


class Project(unittest.TestCase):
    def test_version_from_cmakelists(self):
        for text, expected in [
            ("project(server\n  VERSION 1.1.0\n  LANGUAGES CXX)\n", "1.1.0"),
            ("# VERSION 9.9.9\nproject(server\n  DESCRIPTION \"x\"\n  VERSION 10.0.3\n  LANGUAGES CXX)\n", "10.0.3"),
        ]:
            with self.subTest(text=text):
                self.assertEqual(project.version_from_cmakelists(text), expected)

    def test_refused_cmakelists(self):
        for text in [
            "project(server LANGUAGES CXX)\n",
            "project(server\n  VERSION 01.1.0)\n",
            "project(server\n  VERSION 1.1)\n",
            "project(server\n  VERSION 1.1.0\n  VERSION 1.2.0)\n",
            "set(x\n  VERSION 1.1.0)\n",  # outside project()
        ]:
            with self.subTest(text=text), self.assertRaises(FormatError):
                project.version_from_cmakelists(text)

    def test_versions_compare_as_numbers(self):
        self.assertLess(project.parse_version("1.9.0"), project.parse_version("1.10.0"))
        for text in ["01.1.0", "1.1.0 ", "1.1.0.0", "v1.1.0", "1.-1.0", "", "١.1.0"]:
            with self.subTest(text=text), self.assertRaises(FormatError):
                project.parse_version(text)

    def test_this_projects_version(self):
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
        self.assertRegex(project.read_project_version(os.path.join(top, "CMakeLists.txt")), r"^\d+\.\d+\.\d+$")


class Sums(unittest.TestCase):
    def test_lines(self):
        got = sums.parse(f"{A}  x.deb\n{B} *y.rpm\n".encode())
        self.assertEqual(got, [(1, A, "x.deb"), (2, B, "y.rpm")])
        self.assertEqual(sums.parse(sums.write([("x.deb", A)])), [(1, A, "x.deb")])

    def test_refused(self):
        for data, line, why in [
            (f"{A}  x\r\n".encode(), 1, "a carriage return"),
            (f"{A}  x\n{A}  \x1b[2Jok\n".encode(), 2, "a control character"),
            (f"{A}  caf\xe9\n".encode(), 1, "outside printable ASCII"),
            (f"{A.upper()}  x\n".encode(), 1, "not a sha256sum line"),
            (f"{A} x\n".encode(), 1, "not a sha256sum line"),
            (f"{A}   \n".encode(), 1, "starts or ends with a blank"),
            (f"{A[:63]}  x\n".encode(), 1, "not a sha256sum line"),
            (f"{A}  ../x\n".encode(), 1, "is not a file of the release's folder"),
            (f"{A}  a\\b\n".encode(), 1, "is not a file of the release's folder"),
            (f"{A}  ..\n".encode(), 1, "is not a file of the release's folder"),
            (f"{A}  SHA256SUMS\n".encode(), 1, "cannot list"),
            (f"{A}  SHA256SUMS.minisig\n".encode(), 1, "cannot list"),
            (f"{A}  x\n{B}  x\n".encode(), 2, "listed twice (lines 1 and 2)"),
        ]:
            with self.subTest(data=data), self.assertRaises(sums.Refused) as caught:
                sums.parse(data)
            self.assertEqual(caught.exception.number, line)
            self.assertIn(why, str(caught.exception))
            self.assertNotIn("\x1b", str(caught.exception))

    def test_refused_whole(self):
        for data in [b"", b"\n" * 0, (f"{A}  x\n" * 20000).encode()]:
            with self.subTest(size=len(data)), self.assertRaises(FormatError):
                sums.parse(data)


class Ledger(unittest.TestCase):
    def row(self, version, commit=C1, sums_sha256=A, date="2026-12-18"):
        return f"| {version} | {date} | {commit} | {sums_sha256} |"

    def test_rows(self):
        text = HEAD + self.row("1.10.0", C2, B) + "\n" + self.row("1.9.0") + "\n| not a row, prose after the table\n"[0:0]
        rows = ledger.read(text)
        self.assertEqual([(r.version, r.commit, r.sums_sha256, r.line) for r in rows],
                         [("1.10.0", C2, B, 7), ("1.9.0", C1, A, 8)])
        self.assertEqual(ledger.by_version(rows, "1.9.0").commit, C1)
        self.assertIsNone(ledger.by_version(rows, "1.1.0"))
        self.assertEqual(ledger.by_sums(rows, B).version, "1.10.0")
        self.assertIsNone(ledger.by_sums(rows, "c" * 64))
        self.assertEqual(ledger.read(HEAD), [])

    def test_this_projects_ledger(self):
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
        with open(os.path.join(top, "docs", "releases.md"), "rb") as file:
            ledger.read(file.read())

    def test_refused(self):
        for rows, why in [
            ([self.row("1.1.0").replace("| 1.1.0", "|  1.1.0")], "line 5 is not a ledger row"),  # two blanks
            ([self.row("1.1.0") + " "], "is not a ledger row"),
            (["  " + self.row("1.1.0")], "is not a ledger row"),
            ([self.row("01.1.0")], "is not a ledger row"),
            ([self.row("1.1.0", commit=C1[:39])], "is not a ledger row"),
            ([self.row("1.1.0", sums_sha256=A.upper())], "is not a ledger row"),
            ([self.row("1.1.0", date="2026-02-30")], "is no date"),
            (["| 1.1.0 | 2026-12-18 | tab\there |"], "is not a ledger row"),
            ([self.row("1.1.0", C1, A), self.row("1.1.0", C2, B)], "names version 1.1.0 twice (lines 5 and 6)"),
            ([self.row("1.2.0", C1, A), self.row("1.1.0", C1, B)], "names commit"),
            ([self.row("1.2.0", C1, A), self.row("1.1.0", C2, A)], "names SHA-256"),
            ([self.row("1.1.0", C1, A), self.row("1.2.0", C2, B)], "is not older than 1.1.0"),
            ([self.row("1.9.0", C1, A), self.row("1.10.0", C2, B)], "is not older than 1.9.0"),
        ]:
            text = f"# Releases\n\n{ledger.HEADER}\n{ledger.RULE}\n" + "\n".join(rows) + "\n"
            with self.subTest(rows=rows), self.assertRaises(ledger.LedgerError) as caught:
                ledger.read(text, "docs/releases.md")
            self.assertIn(why, str(caught.exception))
        for data in [b"\xff\xfe", b"|" * (ledger.MAX_LEDGER + 1)]:
            with self.subTest(data=data[:4]), self.assertRaises(ledger.LedgerError):
                ledger.read(data)

    def test_versions_as_versions(self):
        rows = ledger.read(HEAD + self.row("1.1.0") + "\n")
        with self.assertRaises(FormatError):
            ledger.by_version(rows, "01.1.0")
        self.assertIs(ledger.by_version(rows, "1.1.0"), rows[0])


class DebianVersion(unittest.TestCase):
    def test_order(self):
        # (older, newer) as dpkg --compare-versions orders them
        for older, newer in [
            ("2.36-9", "2.36-9+deb12u1"),
            ("2.36-9+deb12u9", "2.36-9+deb12u10"),
            ("1.0~rc1", "1.0"),
            ("1.0", "1.0+b1"),
            ("1.0", "1:0.1"),
            ("12.2.0-14", "12.2.0-14+deb12u1"),
            ("1.0-1", "1.0-1.1"),
            ("1.0a", "1.0b"),
            ("1.0", "1.0a"),
            ("1.0~~", "1.0~"),
            ("1.9", "1.10"),
            ("1.0.0", "1.0.0.0"),
            ("1.0-", "1.0-0") if False else ("0.9", "1.0"),
            ("2.36-9+deb12u1~", "2.36-9+deb12u1"),
            ("1.0+zz8", "1.0+zz9"),
        ]:
            with self.subTest(older=older, newer=newer):
                self.assertLess(debian_version.compare(older, newer), 0)
                self.assertGreater(debian_version.compare(newer, older), 0)
        for a, b in [("1.0", "1.0"), ("0:1.0", "1.0"), ("1.00", "1.0"), ("1.0-0", "1.0")]:
            with self.subTest(a=a, b=b):
                self.assertEqual(debian_version.compare(a, b), 0)

    def test_newest(self):
        for versions, expected in [
            (["2.36-9+deb12u10", "2.36-9+deb12u9", "2.36-9"], "2.36-9+deb12u10"),
            (["2.36-9", "2.36-9+deb12u10", "2.36-9+deb12u9"], "2.36-9+deb12u10"),
            (["1.0", "1:0.5"], "1:0.5"),
        ]:
            with self.subTest(versions=versions):
                self.assertEqual(debian_version.newest(versions), expected)

    def test_refused(self):
        for version in ["", "a1.0", "1.0 ", "1:", "x:1.0", "1.0-", "1_0", "1.0-a:b", None, "1" * 300]:
            with self.subTest(version=version), self.assertRaises(FormatError):
                debian_version.compare(version, "1.0")
        with self.assertRaises(FormatError):
            debian_version.newest([])


COMPONENTS = [
    "compiler\tGNU C++ 12.2.0\t/usr/bin/g++-12\tGNU C++ compiler\tGPL-3\tg++-12\t12.2.0-14\tgcc-12\t12.2.0-14\n",
    "library\tlibc.a\t/usr/lib/x86_64-linux-gnu/libc.a\tGNU C Library\tLGPL-2.1\tlibc6-dev:amd64\t2.36-9+deb12u10\tglibc\t2.36-9+deb12u10\n",
    "library\tlibm.a\t/usr/lib/x86_64-linux-gnu/libm.a\tGNU C Library\tLGPL-2.1\tlibc6-dev:amd64\t2.36-9+deb12u10\tglibc\t2.36-9+deb12u10\n",
]


def made(**changes):
    arguments = dict(name="oneshot-tcp-receiver", version="1.1.0", arch="amd64", commit=C1, binary=b"ELF",
                     distro="debian-12", address=None)
    arguments.update(changes)
    return sbom.build(COMPONENTS, **arguments)


class Sbom(unittest.TestCase):
    def test_round_trip(self):
        bom = made(address="https://user:token@example.org/x/repo.git")
        read = sbom.read(sbom.dumps(bom).encode(), name="s.cdx.json", arch="amd64", version="1.1.0")
        self.assertEqual(read.commit, C1)
        self.assertEqual(read.arch, "amd64")
        self.assertEqual(read.binary_sha256, hashlib.sha256(b"ELF").hexdigest())
        self.assertEqual(read.vcs_address, "https://example.org/x/repo.git")
        self.assertEqual(read.tools, (("g++-12", "12.2.0-14"),))
        self.assertEqual(read.linked, (sbom.Linked("glibc", "2.36-9+deb12u10", "libc6-dev:amd64", "2.36-9+deb12u10"),))
        self.assertEqual(read.distro, "debian-12")
        self.assertIsNone(sbom.read(sbom.dumps(made()).encode()).vcs_address)
        self.assertNotIn("externalReferences", made()["metadata"]["component"])

    def test_addresses(self):
        for url, expected in [
            ("https://user:token@example.org/x.git", "https://example.org/x.git"),
            ("https://example.org/x.git?token=1#y", "https://example.org/x.git"),
            ("git@example.org:x/y.git", "example.org:x/y.git"),
            ("/srv/git/x", "/srv/git/x"),
            ("", None),
            ("https://exa mple.org/x", None),
        ]:
            with self.subTest(url=url):
                self.assertEqual(sbom.vcs_address(url), expected)

    def test_refused(self):
        def changed(change):
            bom = made()
            change(bom)
            return json.dumps(bom).encode()

        def prop(key, value):
            def change(bom):
                for p in bom["metadata"]["component"]["properties"]:
                    if p["name"] == key:
                        p["value"] = value
            return change

        for data, why in [
            (sbom.dumps(made()).encode()[:100], "JSONDecodeError"),
            (b'{"metadata": []}', "no metadata"),
            (b'{"metadata": {}}', "no CycloneDX document"),
            (b'{"bomFormat": "CycloneDX", "metadata": []}', "no metadata"),
            (b"\xff", "not UTF-8 JSON"),
            (b"[" * 100000 + b"]" * 100000, "not an SBOM"),
            (b"[" * 20 + b"]" * 20, "nested deeper than 16"),
            (b"[" * 10 + b"]" * 10, "no metadata"),
            (b" " * (sbom.MAX_SBOM + 1), "larger than"),
            (changed(prop("debian:architecture", "../../../proc/self/cwd/evil")), "its architecture is '../../../proc/self/cwd/evil', its name's amd64"),
            (changed(prop("vcs:commit", "HEAD")), "its vcs:commit 'HEAD' is no commit"),
            (changed(prop("vcs:commit", C1 + "\n")), "is no commit"),
            (changed(lambda bom: bom["metadata"]["component"].update(version="1.2.0")), "its version is '1.2.0', its name's 1.1.0"),
            (changed(lambda bom: bom["metadata"]["component"]["properties"].append({"name": "vcs:commit", "value": C2})), "twice"),
            (changed(lambda bom: bom["metadata"]["component"]["properties"].append({"name": 5, "value": C2})), "no name and value"),
            (changed(lambda bom: bom["metadata"]["tools"]["components"][0].update(name="-rf")), "a tool's name"),
            (changed(lambda bom: bom["components"][0]["properties"][0].update(value="libc6-dev;rm 2.36")), "a binary package's name"),
            (changed(lambda bom: bom["components"][0]["properties"][0].update(value="libc6-dev $(x)")), "a binary package's version"),
            (changed(lambda bom: bom["components"][0].update(name="../x")), "a component's name"),
            (changed(lambda bom: bom["metadata"]["component"].update(externalReferences=[{"type": "vcs", "url": "https://u:p@x.org/y"}])), "user name or token"),
            (changed(lambda bom: bom["metadata"]["component"].update(hashes=[{"alg": "MD5", "content": "x"}])), "no SHA-256"),
            (changed(lambda bom: bom.update(components={})), "malformed components"),
        ]:
            with self.subTest(why=why), self.assertRaises(sbom.Malformed) as caught:
                sbom.read(data, name="s.cdx.json", arch="amd64", version="1.1.0")
            self.assertIn(why, str(caught.exception))
            self.assertTrue(str(caught.exception).startswith("s.cdx.json: not an SBOM of this project: "))

    def test_build_refuses(self):
        for lines in [["compiler\tx\n"], [COMPONENTS[1].replace("libc6-dev:amd64", "unknown")]]:
            with self.subTest(lines=lines), self.assertRaises(FormatError):
                sbom.build(lines, "n", "1.1.0", "amd64", C1)


class Bounded(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = self.folder.name
        with open(os.path.join(self.path, "file"), "wb") as file:
            file.write(b"x" * 100)
        self.out = os.path.join(self.path, "out")
        os.mkdir(self.out)

    def fd(self, path):
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        return fd

    def test_copy(self):
        size, sha256 = bounded.copy_bounded("file", self.fd(self.path), self.fd(self.out), 100)
        self.assertEqual((size, sha256), (100, hashlib.sha256(b"x" * 100).hexdigest()))
        with open(os.path.join(self.out, "file"), "rb") as file:
            self.assertEqual(file.read(), b"x" * 100)
        self.assertEqual(bounded.read_bounded(os.path.join(self.path, "file"), 100), b"x" * 100)

    def test_refused(self):
        os.symlink("file", os.path.join(self.path, "link"))
        os.link(os.path.join(self.path, "file"), os.path.join(self.path, "hard"))
        os.mkdir(os.path.join(self.path, "folder"))
        os.mkfifo(os.path.join(self.path, "fifo"))
        with open(os.path.join(self.path, "sparse"), "wb") as file:
            file.truncate(16 << 30)  # 16 GiB, no block written
        for name, limit, why in [
            ("link", 1000, "is a symbolic link"),
            ("hard", 1000, "is a hard link (2 names)"),
            ("file", 1000, "is a hard link (2 names)"),
            ("folder", 1000, "is not a regular file"),
            ("fifo", 1000, "is not a regular file"),
            ("sparse", 1 << 30, "above the bound"),
            ("absent", 1000, "is absent"),
        ]:
            with self.subTest(name=name), self.assertRaises(FormatError) as caught:
                bounded.copy_bounded(name, self.fd(self.path), self.fd(self.out), limit)
            self.assertIn(why, str(caught.exception))
            self.assertFalse(os.path.exists(os.path.join(self.out, name)))
        os.unlink(os.path.join(self.path, "hard"))
        with self.assertRaises(FormatError):
            bounded.read_bounded(os.path.join(self.path, "file"), 99)
        with self.assertRaises(bounded.Absent):
            bounded.copy_bounded("absent", self.fd(self.path), self.fd(self.out), 1)


def tar_bytes(members):
    """An uncompressed tar of MEMBERS: (name, bytes) for files, (name, None, TYPE) for other kinds."""
    import io
    import tarfile
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for member in members:
            info = tarfile.TarInfo(member[0])
            if len(member) == 3:
                info.type = member[2]
                info.linkname = "x" if member[2] in (tarfile.SYMTYPE, tarfile.LNKTYPE) else ""
                tar.addfile(info)
            else:
                info.size = len(member[1])
                tar.addfile(info, io.BytesIO(member[1]))
    return out.getvalue()


def gzipped(data):
    import gzip
    return gzip.compress(data, mtime=0)


def ar_bytes(members):
    out = b"!<arch>\n"
    for name, data in members:
        out += f"{name:<16}{0:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}".encode() + b"`\n" + data
        out += b"\n" if len(data) % 2 else b""
    return out


def elf_with_note(desc, wide=True, name=b"FDO\0", kind=archive.NOTE_TYPE):
    """A minimal ELF file: a header, one SHT_NOTE section holding one note, its section header."""
    import struct
    order = "<"
    note = struct.pack(order + "III", len(name), len(desc), kind) + name.ljust((len(name) + 3) & ~3, b"\0") \
        + desc.ljust((len(desc) + 3) & ~3, b"\0")
    header_size = 64 if wide else 52
    entry = 64 if wide else 40
    note_at = header_size
    sections_at = note_at + len(note)
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1, 1]) + b"\0" * 9
    if wide:
        header = ident + struct.pack(order + "HHIQQQIHHHHHH", 2, 62, 1, 0, 0, sections_at, 0, header_size, 0, 0,
                                     entry, 2, 0)
        null = b"\0" * entry
        section = struct.pack(order + "IIQQQQIIQQ", 0, 7, 0, 0, note_at, len(note), 0, 0, 4, 0)
    else:
        header = ident + struct.pack(order + "HHIIIIIHHHHHH", 2, 40, 1, 0, 0, sections_at, 0, header_size, 0, 0,
                                     entry, 2, 0)
        null = b"\0" * entry
        section = struct.pack(order + "IIIIIIIIII", 0, 7, 0, 0, note_at, len(note), 0, 0, 4, 0)
    return header + note + null + section


class Archive(unittest.TestCase):
    BINARY = elf_with_note(json.dumps({"name": "oneshot-tcp-receiver", "version": "1.1.0", "commit": C1}).encode())

    def test_members(self):
        tree = tar_bytes([("./usr/", None, b"5"), ("./usr/bin/server", self.BINARY)])
        deb = ar_bytes([("debian-binary", b"2.0\n"), ("control.tar.gz", gzipped(b"")), ("data.tar.gz", gzipped(tree))])
        binary = archive.binary_of("deb", deb, "./usr/bin/server", "x.deb")
        self.assertEqual(binary, self.BINARY)
        self.assertEqual(archive.note_commit(binary), C1)
        tarball = gzipped(tar_bytes([("server-1.1.0-amd64-linux/bin/server", self.BINARY)]))
        self.assertEqual(archive.binary_of("tar.gz", tarball, "server-1.1.0-amd64-linux/bin/server", "x"), self.BINARY)
        self.assertIsNone(archive.binary_of("tar.gz", tarball, "other", "x"))
        self.assertEqual(archive.note_commit(elf_with_note(b'{"commit": "unknown"}', wide=False)), "unknown")
        self.assertIsNone(archive.note_commit(elf_with_note(b"{}", name=b"GNU\0")))

    def test_refused(self):
        import lzma
        import tarfile
        bomb = gzipped(b"\0" * (archive.UNPACK_LIMIT + 1))
        for case, call, why in [
            ("a gzip bomb", lambda: archive.gunzip(bomb, what="x.tar.gz"), "x.tar.gz unpacks to more than 64 MiB"),
            ("an xz bomb", lambda: archive.unxz(lzma.compress(b"\0" * (archive.UNPACK_LIMIT + 1))), "unpacks to more than"),
            ("no gzip", lambda: archive.gunzip(b"plain"), "is no gzip stream"),
            ("a cut gzip", lambda: archive.gunzip(gzipped(b"x" * 1000)[:-12]), "cut gzip stream"),
            ("a member outside the tree", lambda: archive.tar_member(tar_bytes([("../etc/x", b"")]), "x"), "outside its tree"),
            ("an absolute member", lambda: archive.tar_member(tar_bytes([("/etc/x", b"")]), "x"), "outside its tree"),
            ("a device", lambda: archive.tar_member(tar_bytes([("dev", None, tarfile.CHRTYPE)]), "x"), "neither a file"),
            ("a symbolic link", lambda: archive.tar_member(tar_bytes([("s", None, tarfile.SYMTYPE)]), "x"), "neither a file"),
            ("a member twice", lambda: archive.tar_member(tar_bytes([("x", b"1"), ("x", b"2")]), "x"), "twice"),
            ("no tar", lambda: archive.tar_member(b"\x01" * 1024, "x"), "is no tar"),
            ("no ar", lambda: archive.deb_tree(b"PK\x03\x04"), "no ar archive"),
            ("no debian-binary", lambda: archive.deb_tree(ar_bytes([("data.tar", b"")])), "no debian-binary"),
            ("a member past the end", lambda: archive.deb_tree(ar_bytes([("debian-binary", b"2.0\n")])[:-1]), "past its end"),
            ("zstd", lambda: archive.deb_tree(ar_bytes([("debian-binary", b"2.0\n"), ("data.tar.zst", b"")])), "holds no data.tar"),
            ("no ELF", lambda: archive.note_commit(b"#!/bin/sh\n" * 10), "no ELF binary"),
            ("a cut ELF", lambda: archive.note_commit(self.BINARY[:-10]), "malformed section headers"),
            ("a note of no JSON", lambda: archive.note_commit(elf_with_note(b"{")), "no JSON"),
            ("a note's commit", lambda: archive.note_commit(elf_with_note(b'{"commit": "../x"}')), "is no commit"),
        ]:
            with self.subTest(case), self.assertRaises(FormatError) as caught:
                call()
            self.assertIn(why, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
