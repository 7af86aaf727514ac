#!/usr/bin/env python3
"""The staying-current checks against a package archive of the test's own.

.ci/check-current and .ci/check-current-catches-stale run with a stand-in
apt-cache first on PATH (fixtures/apt-cache), which answers from a table of
the versions each package is offered at and installed at. Each case says
what the check must answer; then catches-stale must fail on each of a table
of broken checks, each a copy of check-current with one fault.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(SOURCE / "tools"))
from release_formats import sbom as release_sbom  # noqa: E402
FIXTURES = HERE / "fixtures"
NEWEST = "2.36-9+deb12u15"


def sbom(path, arch, packages):
    """An SBOM as tools/sbom writes one (the release module's build()): each
    PACKAGE (NAME, VERSION) linked in, from the source package glibc."""
    lines = [f"library\tlinked\t/usr/lib/{i}/libc.a\tGNU C Library\tLGPL-2.1-or-later\t{name}\t{version}\tglibc\t{version}"
             for i, (name, version) in enumerate(packages)]
    path.write_text(release_sbom.dumps(release_sbom.build(lines, "oneshot-tcp-receiver", "1.1.0", arch, "0" * 40)))
    return path


class Archive(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="checks-test.")
        self.addCleanup(scratch.cleanup)
        self.tmp = Path(scratch.name)
        bin_ = self.tmp / "bin"
        bin_.mkdir()
        (bin_ / "apt-cache").symlink_to(FIXTURES / "apt-cache")
        self.env = {**os.environ, "PATH": f"{bin_}:{os.environ['PATH']}", "FAKE_ARCHIVE": str(self.tmp / "archive.json")}

    def check(self, script, archive, *sboms):
        (self.tmp / "archive.json").write_text(json.dumps(archive))
        return subprocess.run([str(script), *map(str, sboms)], capture_output=True, text=True, env=self.env, timeout=120)

    def assertAnswers(self, result, status, lines):
        said = result.stdout + result.stderr
        self.assertEqual(result.returncode, status, said)
        for line in lines:
            self.assertRegex(said, re.compile(line, re.M))


class CheckCurrentTest(Archive):
    cases = [
        # name, archive, the SBOM's packages, status, lines
        ("the newest linked", {"libc6-dev": {"offered": ["2.36-9+deb12u13", NEWEST], "installed": NEWEST}},
         [("libc6-dev:amd64", NEWEST)], 0,
         [r"^current  amd64: glibc: libc6-dev:amd64 2\.36-9\+deb12u15 \(Debian's newest: 2\.36-9\+deb12u15\)$"]),
        ("the newest listed first", {"libc6-dev": {"offered": [NEWEST, "2.36-9+deb12u13"]}},
         [("libc6-dev:amd64", NEWEST)], 0, [r"^current .*Debian's newest: 2\.36-9\+deb12u15\)$"]),
        ("an older version linked", {"libc6-dev": {"offered": ["2.36-9+deb12u13", NEWEST]}},
         [("libc6-dev:amd64", "2.36-9+deb12u13")], 1,
         [r"^STALE    amd64: glibc: the release links libc6-dev:amd64 2\.36-9\+deb12u13, Debian offers 2\.36-9\+deb12u15$"]),
        ("another architecture's package", {"libc6-dev:arm64": {"offered": [NEWEST, "2.36-9+deb12u16"]}},
         [("libc6-dev:arm64", NEWEST)], 1, [r"^STALE    amd64: .*libc6-dev:arm64 2\.36-9\+deb12u15, Debian offers 2\.36-9\+deb12u16$"]),
        # Installed here, offered by no archive: the machine's own record is
        # not Debian's newest (without package lists everything would be).
        ("a version only installed", {"libc6-dev": {"installed": NEWEST}}, [("libc6-dev:amd64", NEWEST)], 2,
         [r"the package archive offers no libc6-dev:amd64"]),
        ("a package no archive offers", {"libc6-dev": {"offered": [NEWEST]}},
         [("libc6-dev:amd64", NEWEST), ("libgcc-12-dev:amd64", "12.2.0-14")], 2,
         [r"the package archive offers no libgcc-12-dev:amd64"]),
    ]

    def test_cases(self):
        for name, archive, packages, status, lines in self.cases:
            with self.subTest(name):
                result = self.check(SOURCE / ".ci" / "check-current", archive, sbom(self.tmp / "a.cdx.json", "amd64", packages))
                self.assertAnswers(result, status, lines)

    def test_not_an_sbom(self):
        (self.tmp / "bad.json").write_text("{}")
        self.assertAnswers(self.check(SOURCE / ".ci" / "check-current", {}, self.tmp / "bad.json"), 2, [r"not an SBOM"])


class CatchesStaleTest(Archive):
    """catches-stale passes the check as it is and fails each broken one."""

    ARCHIVE = {"libc6-dev": {"offered": ["2.36-9+deb12u13", NEWEST, "2.36-9+deb12u14"], "installed": "2.36-9+deb12u14"},
               "libc6-dev:arm64": {"offered": [NEWEST]}}
    # A fault of check-current: the text it replaces, and what with. (How
    # Debian's newest is found, .ci/staying_current.py, the two share: its
    # faults are CheckCurrentTest's to catch.)
    broken = [
        ("the comparison reversed", "debian_version.compare(offered, link.version) > 0",
         "debian_version.compare(offered, link.version) < 0"),
        ("every version current", "stale += 1", "pass"),
        ("the STALE line naming the wrong version", "Debian offers {offered}", "Debian offers {link.version}"),
        ("a stale release passing", "        return 1\n", "        return 0\n"),
    ]

    def tree(self, fault=None):
        tree = self.tmp / "tree"
        shutil.rmtree(tree, ignore_errors=True)
        (tree / ".ci").mkdir(parents=True)
        for name in ("check-current", "check-current-catches-stale", "staying_current.py"):
            shutil.copy(SOURCE / ".ci" / name, tree / ".ci" / name)
        (tree / "tools").symlink_to(SOURCE / "tools")
        if fault:
            text = (tree / ".ci" / "check-current").read_text()
            self.assertEqual(text.count(fault[0]), 1, fault[0])
            (tree / ".ci" / "check-current").write_text(text.replace(fault[0], fault[1]))
        return tree / ".ci" / "check-current-catches-stale"

    def sboms(self):
        return (sbom(self.tmp / "amd64.cdx.json", "amd64", [("libc6-dev:amd64", "2.36-9+deb12u14")]),
                sbom(self.tmp / "arm64.cdx.json", "arm64", [("libc6-dev:arm64", NEWEST)]))

    def test_the_check_as_it_is(self):
        result = self.check(self.tree(), self.ARCHIVE, *self.sboms())
        self.assertAnswers(result, 0, [r"every linked package older and below: status 1, as it must be",
                                       r"every linked package newest and newer: status 0, as it must be"])

    def test_broken_checks(self):
        for name, old, new in self.broken:
            with self.subTest(name):
                self.assertAnswers(self.check(self.tree((old, new)), self.ARCHIVE, *self.sboms()), 1, [r"FAILED"])


class VersionTest(unittest.TestCase):
    """tools/version: the one way the scripts read the project's version."""

    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ("this checkout", None, 0, r"^[0-9]+\.[0-9]+\.[0-9]+\n$"),
                ("a project's version", "project(x\n  VERSION 2.3.4\n  LANGUAGES CXX)\n", 0, r"^2\.3\.4\n$"),
                ("no version", "project(x LANGUAGES CXX)\n", 2, r"^$"),
                ("a malformed one", "project(x\n  VERSION 01.2.3)\n", 2, r"^$"),
            ]
            for name, text, status, out in cases:
                with self.subTest(name):
                    args = []
                    if text is not None:
                        Path(tmp, "CMakeLists.txt").write_text(text)
                        args = [str(Path(tmp, "CMakeLists.txt"))]
                    result = subprocess.run([str(SOURCE / "tools" / "version"), *args], capture_output=True, text=True)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertRegex(result.stdout, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
