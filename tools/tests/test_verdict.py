"""What the verifier concludes, and how the tools that read the ledger answer: each case a row."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.dont_write_bytecode = True
sys.path.append(TOOLS)
from release_formats import ledger, quoted, sums, verdict  # noqa: E402

A, B, C, D = ("a" * 64, "b" * 64, "c" * 64, "d" * 64)
C1, C2, C3 = ("1" * 40, "2" * 40, "3" * 40)
ROWS = ledger.read("\n".join([
    ledger.HEADER, ledger.RULE,
    ledger.row_line("1.2.0", "2027-01-01", C3, C),
    ledger.row_line("1.1.0", "2026-12-18", C2, B),
    ledger.row_line("1.0.1", "2026-06-01", C1, A),
]) + "\n")


class Release(unittest.TestCase):
    def test_found_by_sums_alone(self):
        for sums_sha256, line, commit in [
            (C, "1.2.0, the newest release", C3),
            (B, "1.1.0, one release behind 1.2.0", C2),
            (A, "1.0.1, two releases behind 1.2.0", C1),
        ]:
            with self.subTest(sums_sha256=sums_sha256):
                release = verdict.release_of(ROWS, sums_sha256)
                self.assertEqual(verdict.release_line(release), line)
                # The row's commit is built, whatever the SBOMs say.
                self.assertEqual(verdict.commit_to_build(release, [C1, C1]), commit)
        self.assertIsNone(verdict.release_of(ROWS, D))
        self.assertIsNone(verdict.release_of([], A))

    def test_test_builds(self):
        self.assertEqual(verdict.commit_to_build(None, [C1, C1]), C1)
        self.assertIsNone(verdict.commit_to_build(None, []))
        with self.assertRaises(ValueError):
            verdict.commit_to_build(None, [C1, C2])
        for version, commit, said in [
            ("1.3.0", C3, "the ledger has no row for 1.3.0"),
            ("1.2.0", C1, f"the ledger's 1.2.0 was made from commit {C3}"),
            ("1.2.0", C3, "the ledger's 1.2.0 was made from this commit"),
        ]:
            with self.subTest(version=version, commit=commit):
                line = verdict.test_build_line(ROWS, version, commit)
                self.assertTrue(line.startswith(f"a test build of commit {commit}, not a release: "))
                self.assertIn(said, line)


def line(number, sha256, name):
    return sums.Line(number, sha256, name)


class Compare(unittest.TestCase):
    LINES = [line(1, A, "x.deb"), line(2, B, "x.rpm"), line(3, C, "x.tar.gz")]
    ARCH = {"x.deb": "amd64", "x.rpm": "amd64", "x.tar.gz": "amd64", "y.deb": "amd64"}

    def test_states(self):
        for case, copied, rebuilt, states, counts in [
            ("all identical", {"x.deb": A, "x.rpm": B, "x.tar.gz": C}, {"x.deb": A, "x.rpm": B, "x.tar.gz": C},
             [("identical", "x.deb", ""), ("identical", "x.rpm", ""), ("identical", "x.tar.gz", "")], (3, 0, 0)),
            ("one absent", {"x.deb": A, "x.rpm": B}, {"x.deb": A, "x.rpm": B, "x.tar.gz": C},
             [("identical", "x.deb", ""), ("identical", "x.rpm", ""), ("absent", "x.tar.gz", "")], (2, 0, 1)),
            ("file and line rewritten", {"x.deb": A, "x.rpm": B, "x.tar.gz": C}, {"x.deb": D, "x.rpm": B, "x.tar.gz": C},
             [("differs", "x.deb", f"rebuilt it is {D}"), ("identical", "x.rpm", ""), ("identical", "x.tar.gz", "")],
             (2, 1, 0)),
            ("file changed, line kept", {"x.deb": D, "x.rpm": B, "x.tar.gz": C}, {"x.deb": A, "x.rpm": B, "x.tar.gz": C},
             [("differs", "x.deb", f"the file's SHA-256 is {D}, SHA256SUMS says {A}; rebuilt it is {A}"),
              ("identical", "x.rpm", ""), ("identical", "x.tar.gz", "")], (2, 1, 0)),
            ("not rebuilt", {"x.deb": A, "x.rpm": B, "x.tar.gz": C}, {"x.deb": A, "x.rpm": B},
             [("identical", "x.deb", ""), ("identical", "x.rpm", ""),
              ("differs", "x.tar.gz", "the rebuild of amd64 made no such file")], (2, 1, 0)),
            ("a rebuilt file SHA256SUMS omits", {"x.deb": A, "x.rpm": B, "x.tar.gz": C},
             {"x.deb": A, "x.rpm": B, "x.tar.gz": C, "y.deb": D},
             [("identical", "x.deb", ""), ("identical", "x.rpm", ""), ("identical", "x.tar.gz", ""),
              ("differs", "y.deb", "made by the rebuild, not in SHA256SUMS")], (3, 1, 0)),
        ]:
            with self.subTest(case):
                comparison = verdict.compare(self.LINES, copied, rebuilt, self.ARCH)
                self.assertEqual([tuple(entry) for entry in comparison.entries], states)
                self.assertEqual((comparison.same, comparison.differ, comparison.absent), counts)

    def test_status(self):
        release = verdict.release_of(ROWS, C)
        same = verdict.compare(self.LINES, {"x.deb": A}, {"x.deb": A, "x.rpm": B, "x.tar.gz": C}, self.ARCH)
        omitted = verdict.compare(self.LINES, {"x.deb": A}, {"x.deb": A, "y.deb": D}, self.ARCH)
        for case, arguments, status in [
            ("a release, identical", (release, False, same, 0), 0),
            ("not a release", (None, False, same, 0), 1),
            ("a test build, identical", (None, True, same, 0), 0),
            ("unlisted files", (release, False, same, 2), 1),
            ("a rebuilt file SHA256SUMS omits", (release, False, omitted, 0), 1),
            ("the rebuild failed", (release, False, None, 0), 1),
        ]:
            with self.subTest(case):
                self.assertEqual(verdict.exit_status(*arguments), status)


class Quoted(unittest.TestCase):
    def test_as_bash_prints(self):
        for name, shown in [
            ("server-1.1.0-amd64-linux.tar.gz", "server-1.1.0-amd64-linux.tar.gz"),
            ("a b", "a\\ b"),
            ("it's", "it\\'s"),
            ("\x1b[2J\x1b[Hevery file checked is identical", "$'\\E[2J\\E[Hevery file checked is identical'"),
            ("a\nb", "$'a\\nb'"),
            (b"caf\xc3\xa9", "$'caf\\303\\251'"),
            ("", "''"),
        ]:
            with self.subTest(name=name):
                self.assertEqual(quoted(name), shown)


def run(argv, stdin=b"", cwd=None, env=None):
    base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "HOME": cwd or "/nonexistent",
            "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}
    return subprocess.run(argv, input=stdin, capture_output=True, cwd=cwd, env=dict(base, **(env or {})), check=False)


def table(*rows):
    return ("# Releases\n\n" + "\n".join([ledger.HEADER, ledger.RULE, *rows]) + "\n").encode()


class LedgerTool(unittest.TestCase):
    ROW = ledger.row_line("1.1.0", "2026-12-18", C2, B)

    def test_answers(self):
        tool = os.path.join(TOOLS, "ledger")
        for case, argv, stdin, status, stdout, stderr in [
            ("rows", [], table(self.ROW), 0, f"1.1.0\t2026-12-18\t{C2}\t{B}\n", ""),
            ("released", ["--released", "1.1.0"], table(self.ROW), 0, C2 + "\n", ""),
            ("not released", ["--released", "1.2.0"], table(self.ROW), 0, "", ""),
            ("a version of two spellings", ["--released", "01.1.0"], table(self.ROW), 2, "", "is not a version"),
            ("two rows for one version", [], table(self.ROW, self.ROW.replace(C2, C1).replace(B, A)), 2, "",
             "names version 1.1.0 twice"),
            ("a row typed with two blanks", ["--released", "1.1.0"], table(self.ROW.replace("| 1.1.0", "|  1.1.0")),
             2, "", "line 5 is not a ledger row"),
            ("no text", [], b"\xff", 2, "", "is not UTF-8"),
        ]:
            with self.subTest(case):
                done = run([tool, *argv, "docs/releases.md"], stdin)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout.decode(), stdout)
                self.assertIn(stderr, done.stderr.decode())


class ReleaseTool(unittest.TestCase):
    """tools/release's refusals before any build, in a small repository holding the tools."""

    def checkout(self, ledger_text):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        top = os.path.dirname(TOOLS)
        os.makedirs(os.path.join(folder, "tools"))
        os.makedirs(os.path.join(folder, "docs"))
        for name in ("release", "ledger", "version", "architectures"):
            shutil.copy2(os.path.join(TOOLS, name), os.path.join(folder, "tools", name))
        shutil.copy2(os.path.join(top, "architectures.tsv"), os.path.join(folder, "architectures.tsv"))
        # The shell library tools/release sources.
        os.makedirs(os.path.join(folder, "tests", "support"))
        shutil.copy2(os.path.join(top, "tests", "support", "lib.sh"), os.path.join(folder, "tests", "support", "lib.sh"))
        shutil.copytree(os.path.join(TOOLS, "release_formats"), os.path.join(folder, "tools", "release_formats"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(os.path.join(top, "CMakeLists.txt"), os.path.join(folder, "CMakeLists.txt"))
        if ledger_text is not None:
            with open(os.path.join(folder, "docs", "releases.md"), "wb") as file:
                file.write(ledger_text)
        for argv in (["init", "-q"], ["add", "-A"],
                     ["-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "t"]):
            self.assertEqual(run(["/usr/bin/git", *argv], cwd=folder).returncode, 0)
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as file:
            from release_formats import project
            version = project.version_from_cmakelists(file.read())
        return folder, version

    def test_refusals(self):
        _, version = self.checkout(table())
        other = ledger.row_line(version, "2026-12-18", C1, A)
        for case, ledger_text, arches, status, said in [
            ("released from another commit", table(other), "amd64", 1,
             f"tools/release: {version} is already released, from commit {C1}"),
            ("no ledger", None, "amd64", 1, "no readable docs/releases.md"),
            ("a ledger tools/ledger refuses", table(other, other), "amd64", 1, f"names version {version} twice"),
            ("a malformed row", table(other.replace("| ", "|  ", 1)), "amd64", 1, "is not a ledger row"),
            ("RELEASE_ARCHES past its first line", table(), "amd64\n../evil", 2, "'../evil' is not one of"),
        ]:
            with self.subTest(case):
                folder, _ = self.checkout(ledger_text)
                out = os.path.join(folder, "out")
                done = run([os.path.join(folder, "tools", "release"), out], cwd=folder,
                           env={"RELEASE_ARCHES": arches, "TMPDIR": folder})
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr.decode())
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
