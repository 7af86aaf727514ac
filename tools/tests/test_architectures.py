"""Tests of tools/architectures: the table's reader and the check that holds
the presets, toolchain files and README against it."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TOOLS)
TOOL = os.path.join(TOOLS, "architectures")


def run(*arguments):
    result = subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True, check=False)
    return result.returncode, result.stdout, result.stderr


HEADER = (
    "deb\trpm\tuname\ttriple\tqemu_user\tlibc\tseccomp\taudit\tkernel_deb\tkernel_suite\tflavour\t"
    "qemu_system\tqemu_package\tmachine\tconsole\tcpus\tvirtio\tlanding"
)
AMD64 = (
    "amd64\tx86_64\tx86_64\tx86_64-linux-gnu\tqemu-x86_64\tnative\tx86-64\tAUDIT_ARCH_X86_64\tamd64\t-\tamd64\t"
    "qemu-system-x86_64\tqemu-system-x86\t-M q35\tttyS0\t2\tpci\tfull"
)
S390X = (
    "s390x\ts390x\ts390x\ts390x-linux-gnu\tqemu-s390x\tunpacked\ts390x\tAUDIT_ARCH_S390X\ts390x\t-\ts390x\t"
    "qemu-system-s390x\tqemu-system-misc\t-M s390-ccw-virtio\tttysclp0\t2\tccw\tunit"
)


class TableTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def table(self, *lines):
        path = os.path.join(self.folder, "table.tsv")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("# a comment\n" + "\n".join(lines) + "\n")
        return path

    def test_reads_names_columns_and_rows(self):
        path = self.table(HEADER, AMD64, S390X)
        self.assertEqual(run("--table", path, "names"), (0, "amd64\ns390x\n", ""))
        self.assertEqual(run("--table", path, "names", "libc!=native"), (0, "s390x\n", ""))
        self.assertEqual(run("--table", path, "names", "virtio=ccw", "libc=native"), (0, "", ""))
        self.assertEqual(run("--table", path, "names", "landing=unit"), (0, "s390x\n", ""))
        self.assertEqual(run("--table", path, "names", "libc=unpacked"), (0, "s390x\n", ""))
        self.assertEqual(run("--table", path, "column", "rpm"), (0, "x86_64\ns390x\n", ""))
        self.assertEqual(run("--table", path, "get", "s390x", "machine", "cpus"), (0, "-M s390-ccw-virtio\t2\n", ""))

    def test_refuses_a_malformed_table_naming_the_line(self):
        cases = [
            ("a row too short", (HEADER, AMD64, S390X.rsplit("\t", 1)[0]), "line 4: 17 fields, not 18"),
            ("an unknown landing tier", (HEADER, AMD64, S390X.replace("\tunit", "\tnone")), "line 4: landing is full"),
            ("the native architecture not in full", (HEADER, AMD64.replace("\tfull", "\tunit")), "tested in full"),
            ("a name twice", (HEADER, AMD64, AMD64.replace("native", "cross")), "line 4: amd64 a second time"),
            ("an empty field", (HEADER, AMD64.replace("\tttyS0\t", "\t\t")), "line 3: an empty field"),
            ("a path for a name", (HEADER, AMD64.replace("amd64\t", "../x\t", 1)), "line 3: deb '../x'"),
            ("an unknown C library", (HEADER, AMD64.replace("native", "static")), "line 3: libc is native"),
            ("no native architecture", (HEADER, AMD64.replace("native", "cross")), "not 0"),
            ("a column missing", (HEADER.replace("\tvirtio", ""), AMD64), "line 2: the header is not"),
            ("no header", (AMD64,), "line 2: the header is not"),
        ]
        for what, lines, message in cases:
            with self.subTest(what):
                status, out, err = run("--table", self.table(*lines), "names")
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)

    def test_refuses_an_unknown_architecture_or_column(self):
        path = self.table(HEADER, AMD64)
        for arguments, message in [
            (("get", "i386", "rpm"), "no architecture 'i386'"),
            (("get", "amd64", "colour"), "no column 'colour'"),
            (("column", "colour"), "no column 'colour'"),
            (("names", "colour=red"), "'colour=red' is not COLUMN=VALUE"),
        ]:
            with self.subTest(arguments):
                status, out, err = run("--table", path, *arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)


class CheckTest(unittest.TestCase):
    """The check against a copy of this repository's own files, mutated."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        shutil.copytree(os.path.join(ROOT, "cmake", "toolchains"), os.path.join(self.root, "cmake", "toolchains"))
        for name in ("CMakePresets.json", "README.md", "architectures.tsv"):
            shutil.copy(os.path.join(ROOT, name), self.root)
        self.table = os.path.join(self.root, "architectures.tsv")

    def check(self):
        return run("--table", self.table, "check", self.root)

    def edit(self, name, old, new):
        path = os.path.join(self.root, name)
        with open(path, encoding="utf-8") as stream:
            text = stream.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text.replace(old, new, 1))

    def test_this_repository_agrees_with_its_table(self):
        self.assertEqual(run("check", ROOT), (0, "", ""))
        self.assertEqual(self.check(), (0, "", ""))

    def test_a_missing_toolchain_file(self):
        os.remove(os.path.join(self.root, "cmake", "toolchains", "mipsel.cmake"))
        self.assertEqual(self.check(), (1, "tools/architectures: cmake/toolchains/mipsel.cmake is missing\n", ""))

    def test_a_toolchain_file_for_another_architecture(self):
        self.edit("cmake/toolchains/armel.cmake", "set(SERVER_ARCH armel)", "set(SERVER_ARCH armhf)")
        status, out, _ = self.check()
        self.assertEqual(status, 1)
        self.assertIn("armel.cmake sets SERVER_ARCH to armhf, not armel", out)

    def test_a_toolchain_file_the_table_lacks(self):
        shutil.copy(os.path.join(self.root, "cmake", "toolchains", "armel.cmake"),
                    os.path.join(self.root, "cmake", "toolchains", "sparc64.cmake"))
        status, out, _ = self.check()
        self.assertEqual(status, 1)
        self.assertIn("sparc64.cmake is for no cross architecture of the table", out)

    def test_a_missing_or_unknown_preset(self):
        path = os.path.join(self.root, "CMakePresets.json")
        with open(path, encoding="utf-8") as stream:
            presets = json.load(stream)
        presets["testPresets"] = [preset for preset in presets["testPresets"] if preset["name"] != "s390x"]
        presets["configurePresets"].append({"name": "sparc64", "inherits": "cross"})
        with open(path, "w", encoding="utf-8") as stream:
            json.dump(presets, stream)
        status, out, _ = self.check()
        self.assertEqual(status, 1)
        self.assertIn("CMakePresets.json: no testPreset s390x", out)
        self.assertIn("cross preset sparc64 is in no row of the table", out)

    def test_the_readme_install_table(self):
        cases = [
            ("a row missing", "| `mips` (32-bit MIPS, little endian) | `mipsel` | `mipsel` | 2.36-9+deb12u14 |\n", ""),
            ("a wrong RPM name", "| `s390x` | `s390x` |", "| `s390x` | `s390` |"),
            ("a wrong uname", "| `i686` (32-bit x86) |", "| `i386` (32-bit x86) |"),
        ]
        for what, old, new in cases:
            with self.subTest(what):
                shutil.copy(os.path.join(ROOT, "README.md"), self.root)
                self.edit("README.md", old, new)
                status, out, _ = self.check()
                self.assertEqual(status, 1)
                self.assertIn("README.md's install table is not one row per architecture", out)


if __name__ == "__main__":
    unittest.main()
