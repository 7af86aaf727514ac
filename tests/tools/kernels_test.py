#!/usr/bin/env python3
"""The kernel scripts of tests/kernels, each against fixtures of its own.

    kernels_test.py UNIT_TESTS SERVER

run boots a stand-in qemu (fixtures/qemu) that runs the guest's command on
this host; matrix runs beside a stand-in run; suite runs against a build
folder whose ctest tests print what GoogleTest prints; static-suite runs the
real UNIT_TESTS and SERVER, and stand-ins of them, in a network namespace of
its own. Each case says what the script must answer: its status and the
lines that must (and must not) be in what it prints.
"""
import fnmatch
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
KERNELS = SOURCE / "tests" / "kernels"
FIXTURES = HERE / "fixtures"
UNIT_TESTS = SERVER = None


def write(path, text, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(mode)
    return path


def script(path, text):
    return write(path, textwrap.dedent(text).lstrip(), 0o755)


def run(command, env=None, timeout=300, cwd=None):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})}, cwd=cwd)


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kernels-test.")
        self.addCleanup(scratch.cleanup)
        self.tmp = Path(scratch.name)

    def assertAnswers(self, result, status, present=(), absent=()):
        said = result.stdout + result.stderr
        self.assertEqual(result.returncode, status, said)
        for pattern in present:
            self.assertRegex(said, re.compile(pattern, re.M))
        for pattern in absent:
            self.assertNotRegex(said, re.compile(pattern, re.M))


# What GoogleTest prints of one test, by how it ends.
def gtest_lines(name, end):
    lines = [f"[ RUN      ] {name}"]
    if end == "passes":
        lines.append(f"[       OK ] {name} (1 ms)")
    elif end == "fails":
        lines += ["x_test.cpp:10: Failure", "Expected equality", f"[  FAILED  ] {name} (1 ms)"]
    elif end == "skips":
        lines += ["x_test.cpp:12: Skipped", "the kernel has no Landlock (ENOSYS)", "", f"[  SKIPPED ] {name} (0 ms)"]
    elif end == "skips-unnamed":
        lines += ["x_test.cpp:12: Skipped", "", f"[  SKIPPED ] {name} (0 ms)"]
    # "hangs" and "crashes" end with no verdict at all.
    return lines


def left_out_patterns():
    """The patterns of confinement-tests' "-" lines: tests its group leaves out."""
    return [line[1:] for line in (KERNELS / "confinement-tests").read_text().splitlines() if line.startswith("-")]


def gtest_list(names):
    """--gtest_list_tests' form: each suite, then its tests indented."""
    out, suite = ["Running main() from gtest_main.cc"], None
    for name in names:
        head, test = name.split(".", 1)
        if head != suite:
            out.append(head + ".")
            suite = head
        out.append(f"  {test}" + ("  # GetParam() = 4-byte object <00-00 00-00>" if "/" in test else ""))
    return "\n".join(out) + "\n"


class VerdictsTest(Scratch):
    """verdicts.awk: every listed test passes or skips with its reason."""

    PASSES = "Acts/ForbiddenActsTest.Kill/mount"
    SKIPS = "ConfinementTest.LandlockEnforced"
    cases = [
        # name, {test: how it ends} (None: listed, never run), ctest's prefix, status, lines
        ("all pass or skip with a reason", {PASSES: "passes", SKIPS: "skips"}, False, 0,
         [r"^skipped: ConfinementTest\.LandlockEnforced: the kernel has no Landlock \(ENOSYS\)$",
          r"^group g: 1 passed, 1 skipped, 0 failed$"]),
        ("the same through ctest -V", {PASSES: "passes", SKIPS: "skips"}, True, 0,
         [r"^group g: 1 passed, 1 skipped, 0 failed$"]),
        ("a failed test", {PASSES: "passes", "FilterTest.Kills/x86_64": "fails"}, False, 1,
         [r"^failed: FilterTest\.Kills/x86_64: failed$", r"^group g: 1 passed, 0 skipped, 1 failed$"]),
        ("a timed-out test", {PASSES: "passes", "FilterTest.Kills/x86_64": "hangs"}, True, 1,
         [r"^failed: FilterTest\.Kills/x86_64: no verdict", r"^group g: 1 passed, 0 skipped, 1 failed$"]),
        ("a missing test", {PASSES: "passes", "PlanCloseTest.ClosesNothing": None}, False, 1,
         [r"^failed: PlanCloseTest\.ClosesNothing: no verdict", r"^group g: 1 passed, 0 skipped, 1 failed$"]),
        ("a skip without a reason", {PASSES: "passes", SKIPS: "skips-unnamed"}, False, 1,
         [r"^failed: ConfinementTest\.LandlockEnforced: skipped without a reason$"]),
        ("a list of no test", {}, False, 1, [r"^failed: the list names no test$", r"^group g: 0 passed, 0 skipped, 1 failed$"]),
    ]

    def test_cases(self):
        for name, tests, prefixed, status, lines in self.cases:
            with self.subTest(name):
                log = []
                for number, (test, end) in enumerate(tests.items(), 1):
                    if end is not None:
                        log += [f"{number}: {line}" if prefixed else line for line in gtest_lines(test, end)]
                # A run's own summary names tests again; it decides nothing.
                log.append("[  PASSED  ] 1 test.")
                list_file = write(self.tmp / "list", gtest_list(tests))
                log_file = write(self.tmp / "log", "\n".join(log) + "\n")
                result = run(["awk", "-v", "group=g", "-f", KERNELS / "verdicts.awk", list_file, log_file])
                self.assertAnswers(result, status, lines)


class ConfinementListTest(unittest.TestCase):
    """confinement-tests names every suite of the confinement's tests, in the
    group or as one that asks the kernel nothing."""

    def test_every_suite_is_named(self):
        lines = (KERNELS / "confinement-tests").read_text().splitlines()
        patterns = [line for line in lines if line and line[0] not in "#!-"]
        outside = {line[1:] for line in lines if line.startswith("!")}
        sources = sorted((SOURCE / "internal" / "confine").glob("*_test.cpp")) + [SOURCE / "tests" / "confinement_test.cpp"]
        suites = set()
        for source in sources:
            suites |= set(re.findall(r"^(?:TEST|TEST_P|TEST_F)\((\w+),", source.read_text(), re.M))
        self.assertGreater(len(suites), 5)
        for suite in sorted(suites):
            inside = any(re.fullmatch(p.replace(".", r"\.").replace("*", ".*"), f"Any/{suite}.AnyTest/0") or
                         re.fullmatch(p.replace(".", r"\.").replace("*", ".*"), f"{suite}.AnyTest") for p in patterns)
            with self.subTest(suite):
                self.assertTrue(inside or suite in outside, f"{suite} is neither in the group nor named outside it")
                self.assertFalse(inside and suite in outside, f"{suite} is both in the group and outside it")

    def test_what_it_leaves_out_is_its_own(self):
        """A "-" line leaves out tests of the group's suites, not of another."""
        lines = (KERNELS / "confinement-tests").read_text().splitlines()
        patterns = [line for line in lines if line and line[0] not in "#!-"]
        for pattern in left_out_patterns():
            with self.subTest(pattern):
                suite = re.search(r"(\w+)\.", pattern)[1]
                self.assertTrue(any(fnmatch.fnmatchcase(f"Any/{suite}.AnyTest/Any", p) or fnmatch.fnmatchcase(f"{suite}.AnyTest", p)
                                    for p in patterns), f"{pattern} leaves out a suite the group does not have")


class RunTest(Scratch):
    """run: its status is the guest command's, 124 past its limit, 125 when
    the guest never reports."""

    PACKAGE, RELEASE = "linux-image-9.9.0-1-amd64", "9.9.0-1-amd64"

    def setUp(self):
        super().setUp()
        self.cache = self.tmp / "cache"
        unpacked = self.cache / "amd64" / f"{self.PACKAGE}_1.0"
        write(unpacked / "root" / "boot" / f"vmlinuz-{self.RELEASE}", "not a kernel\n")
        write(unpacked / "root" / "lib" / "modules" / self.RELEASE / "modules.dep", "")
        write(unpacked / ".unpacked", "")
        # KVM, where this host has it, is not tried: the verdict is cached.
        write(unpacked / f"kvm-{os.uname().release}", "no\n")
        bin_ = self.tmp / "bin"
        bin_.mkdir()
        for qemu in ("qemu-system-x86_64", "qemu-system-aarch64", "qemu-system-arm", "qemu-system-riscv64"):
            (bin_ / qemu).symlink_to(FIXTURES / "qemu")
        (bin_ / "apt-cache").symlink_to(FIXTURES / "apt-cache")
        (self.tmp / "build").mkdir()
        self.env = {"PATH": f"{bin_}:{os.environ['PATH']}", "KERNELS_CACHE": str(self.cache)}

    cases = [
        # name, options, command, FAKE_QEMU, status, lines
        ("a command that succeeds", [], ["sh", "-c", "echo in the guest"], "boots", 0,
         [r"^in the guest$", r"command status 0"]),
        ("a command that fails", [], ["sh", "-c", "echo failing; exit 3"], "boots", 3,
         [r"^failing$", r"command status 3"]),
        ("a command over its limit", ["-t", "1"], ["sleep", "30"], "boots", 124, [r"overran its limit of 1 s"]),
        ("a guest that never boots", [], ["true"], "never-boots", 125, [r"did not boot"]),
        ("a guest that dies", [], ["true"], "dies", 125, [r"did not end within"]),
    ]

    def test_cases(self):
        for name, options, command, qemu, status, lines in self.cases:
            with self.subTest(name):
                result = run([KERNELS / "run", "-b", self.tmp / "build", "-r", self.tmp / "results", *options,
                              self.PACKAGE, "--", *command], {**self.env, "FAKE_QEMU": qemu})
                self.assertAnswers(result, status, [rf"kernel package {self.PACKAGE} 1\.0", *lines])


class MatrixTest(Scratch):
    """matrix: its status is 0 only when every kernel's run was."""

    def setUp(self):
        super().setUp()
        self.here = self.tmp / "tests" / "kernels"
        self.here.mkdir(parents=True)
        for name in ("matrix", "results", "static-suite", "confinement-tests", "verdicts.awk"):
            shutil.copy(KERNELS / name, self.here / name)
        (self.tmp / "tests" / "support").mkdir()
        shutil.copy(SOURCE / "tests" / "support" / "lib.sh", self.tmp / "tests" / "support" / "lib.sh")
        # A run whose kernel's name says how it ends: "fails" exits 1.
        script(self.here / "run", """\
            #!/bin/sh
            while getopts 'a:b:r:t:B:c:' option; do :; done
            shift $((OPTIND - 1))
            echo "kernels/run: kernel package $1"
            echo "kernels/run: command $*"
            echo "group confinement: 1 passed, 0 skipped, 0 failed"
            [ "$1" != fails ]
            """)
        self.build = self.tmp / "build"
        self.build.mkdir()
        # Static stand-ins for the other architectures' binaries.
        self.static = self.tmp / "static"
        self.static.mkdir()
        shutil.copy(shutil.which("busybox"), self.static / "unit_tests")
        shutil.copy(shutil.which("busybox"), self.static / "server")

    def other(self, kernel):
        return ["-x", f"arm64,{kernel},{self.static},{self.static / 'server'}"]

    def test_each_kernel_has_its_row(self):
        self.assertAnswers(run([self.here / "matrix", self.build, "6.1", "fails"]), 1, [])
        rows = (self.build / "kernels" / "results.md").read_text()
        self.assertRegex(rows, re.compile(r"^\| 6\.1 \| .* \| confinement 1/0/0 \| .* \| 0 \|$", re.M))
        self.assertRegex(rows, re.compile(r"^\| fails \| .* \| 1(: .*)? \|$", re.M))

    def test_cases(self):
        cases = [
            ("every kernel passes", [self.build, "6.1", "6.12"], 0, [r"^kernel 6\.1: status 0", r"^kernel 6\.12: status 0"]),
            ("one kernel fails", [self.build, "6.1", "fails", "6.12"], 1,
             [r"^kernel fails: status 1", r"^kernel 6\.12: status 0"]),
            ("another architecture's kernel passes", [*self.other("6.1"), self.build, "6.1"], 0,
             [r"^kernel arm64 6\.1: status 0"]),
            ("another architecture's kernel fails", [*self.other("fails"), self.build, "6.1"], 1,
             [r"^kernel arm64 fails: status 1"]),
            ("the group's left-out tests left out", [*self.other("6.1"), self.build, "6.1"], 0,
             [r"^kernels/run: command 6\.1 -- \S+/suite -n 0 ", r"^kernels/run: command 6\.1 -- sh \S+/static-suite \S+$"]),
            ("-e: run in every kernel", ["-e", *self.other("6.1"), self.build, "6.1"], 0,
             [r"^kernels/run: command 6\.1 -- \S+/suite -e -n 0 ", r"^kernels/run: command 6\.1 -- sh \S+/static-suite \S+ every$"]),
        ]
        for name, arguments, status, lines in cases:
            with self.subTest(name):
                self.assertAnswers(run([self.here / "matrix", *arguments]), status, lines)


class ResultsTest(Scratch):
    """results: one row a kernel, from what run printed, in place of its last."""

    LOG = textwrap.dedent("""\
        kernels/run: 11:07:32 kernel package linux-image-6.1.0-61-amd64 6.1.197-1 (amd64)
        kernel 6.1.0-61-amd64 (x86_64); Landlock ABI 2; LSMs lockdown,capability,landlock; net.mptcp.enabled=1
        group confinement: 122 passed, 37 skipped, 0 failed
        skipped: ConfinementTest.LandlockEnforced: the kernel has no Landlock (EOPNOTSUPP)
        group transfer: 0 passed, 0 skipped, 1 failed
        kernel 6.1.0-61-amd64: 122 passed, 37 skipped, 1 failed
        kernels/run: 11:10:24 6.1.0-61-amd64 (tcg): booted in 6 s, command status 1 after 133 s in all
        """)

    def record(self, kernel, status, log):
        log_file = write(self.tmp / f"{kernel}.log", log)
        return run([KERNELS / "results", "--file", self.tmp / "results.md", "--kernel", kernel, "--status", status,
                    "--seconds", "140", "--date", "2027-01-04", log_file])

    def test_cases(self):
        cases = [
            ("a run with its counts", "6.1", 1, self.LOG,
             r"^\| 6\.1 \| linux-image-6\.1\.0-61-amd64 \| 6\.1\.197-1 \| 2027-01-04 \| 2 \| lockdown,capability,landlock \| "
             r"confinement 122/37/0, transfer 0/0/1 \| 122 \| 37 \| 1 \| 6 s \| 140 s \| 1 \|$"),
            ("a guest of another architecture", "arm64 6.1", 0,
             "kernel 6.1.0-61-arm64 (aarch64); LSMs landlock\ngroup confinement: 149 passed, 0 skipped, 0 failed\n"
             "kernel 6.1.0-61-arm64: 149 passed, 0 skipped, 0 failed\n",
             r"^\| arm64 6\.1 \| - \| - \| 2027-01-04 \| not read \| landlock \| confinement 149/0/0 \| 149 \| 0 \| 0 \| - \| 140 s \| 0 \|$"),
            ("a kernel that never booted", "5.10", 125,
             "kernels/run: 11:00:00 kernel package linux-image-5.10.0-46-amd64 5.10.262-1 (amd64, bullseye)\n"
             "kernels/run: 5.10.0-46-amd64 did not boot under tcg within 120 s; console log: c.log\n",
             r"^\| 5\.10 \| linux-image-5\.10\.0-46-amd64 \| 5\.10\.262-1 \| .* \| none \| - \| - \| - \| - \| 140 s \| "
             r"125: 5\.10\.0-46-amd64 did not boot under tcg within 120 s; console log: c\.log \|$"),
        ]
        for name, kernel, status, log, line in cases:
            with self.subTest(name):
                self.assertAnswers(self.record(kernel, status, log), 0, [line])
                self.assertRegex((self.tmp / "results.md").read_text(), re.compile(line, re.M))

    def test_a_row_is_replaced(self):
        self.record("6.1", 0, self.LOG)
        self.record("6.12", 0, self.LOG.replace("6.1.0-61", "6.12.122"))
        self.record("6.1", 1, self.LOG.replace("6.1.197-1", "6.1.198-1"))
        rows = [line for line in (self.tmp / "results.md").read_text().splitlines() if line.startswith("| 6.")]
        self.assertEqual(len(rows), 2, rows)
        self.assertIn("6.1.198-1", rows[0])
        self.assertIn("linux-image-6.12.122-amd64", rows[1])

    def test_a_file_it_did_not_write(self):
        write(self.tmp / "results.md", "| 6.1 | by hand |\n")
        self.assertAnswers(self.record("6.1", 0, self.LOG), 1, [r"is not a table this tool wrote"])


class SuiteTest(Scratch):
    """suite's test groups against a build whose binaries, and ctest's tests
    of them, print what GoogleTest prints: the listed tests must each pass or
    skip with a reason. The confinement group runs each binary once, the
    listening group through ctest."""

    IN_UNIT = ["Acts/ForbiddenActsTest.Kill/mount", "ConfinementTest.LandlockEnforced", "FilterTest.Kills/x86_64"]
    IN_E2E = ["Modes/ConfinedTransferTest.Confined/Tcp"]
    # One that confinement-tests leaves out but for -e.
    LEFT_OUT = "ConfinementTest.ReportsAnIncompleteCloseWithoutCloseRangeProcOrSelect"

    IN_LISTENING = ["ListenTest.RefusesIPv4", "AcceptTest.OneConnection"]

    def build(self, ends, listed=None, status=None):
        """A build folder: ENDS maps each test to how it ends; LISTED, what
        the binaries list (default: every test of ENDS); STATUS, the binaries'
        exit status when they run their tests (default: 1 where one failed)."""
        build = self.tmp / "build"
        shutil.rmtree(build, ignore_errors=True)
        script(build / "cmd" / "server" / "server", "#!/bin/sh\nexit 0\n")
        listed = list(ends) if listed is None else listed
        for binary, names in (("unit_tests", self.IN_UNIT + [self.LEFT_OUT] + self.IN_LISTENING),
                              ("tests/confinement_tests", self.IN_E2E)):
            # What the binary lists, or runs, for --gtest_filter=POSITIVE[-NEGATIVE], as GoogleTest chooses.
            own = [n for n in names if n in ends]
            script(build / binary, f"""\
                #!/usr/bin/python3
                import fnmatch, sys, time
                listed = {[n for n in listed if n in names]!r}
                lines = {({n: gtest_lines(n, ends[n]) for n in own})!r}
                ends = {({n: ends[n] for n in own})!r}
                given = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--gtest_filter=")]
                positive, _, negative = (given[0] if given else "*").partition("-")
                def chosen(name, patterns):
                    return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)
                if "--gtest_list_tests" in sys.argv:
                    suite = None
                    for name in listed:
                        if chosen(name, positive) and not chosen(name, negative):
                            head, test = name.split(".", 1)
                            if head != suite:
                                print(head + ".")
                                suite = head
                            print("  " + test)
                    sys.exit(0)
                failed = False
                for name in ends:
                    if chosen(name, positive) and not chosen(name, negative):
                        print("\\n".join(lines[name]), flush=True)
                        if ends[name] == "hangs":
                            time.sleep(30)
                        failed = failed or ends[name] == "fails"
                sys.exit({status!r} if {status!r} is not None else int(failed))
                """)
        ctest = []
        for number, (name, end) in enumerate(ends.items()):
            out = write(build / f"out{number}", "\n".join(gtest_lines(name, end)) + "\n")
            code = 1 if end == "fails" else 0
            ctest.append(f'add_test([==[{name}]==] sh -c "cat {out}; {"sleep 5; " if end == "hangs" else ""}exit {code}")')
            ctest.append(f'set_tests_properties([==[{name}]==] PROPERTIES TIMEOUT 1 SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")')
        write(build / "CTestTestfile.cmake", "\n".join(ctest) + "\n")
        return build

    def test_cases(self):
        every = self.IN_UNIT + self.IN_E2E
        passing = {name: "passes" for name in every}
        cases = [
            ("every test passes or skips with a reason", {**passing, every[1]: "skips"}, None, 0,
             [r"^group confinement: 3 passed, 1 skipped, 0 failed$", r"^skipped: ConfinementTest\.LandlockEnforced: the kernel"],
             []),
            ("a failed test", {**passing, every[2]: "fails"}, None, 1,
             [r"^failed: FilterTest\.Kills/x86_64: failed$", r"^group confinement: 3 passed, 0 skipped, 1 failed$",
              r"^kernel .*: 3 passed, 0 skipped, 1 failed$"], []),
            ("a timed-out test", {**passing, every[3]: "hangs"}, None, 1,
             [r"^failed: Modes/ConfinedTransferTest\.Confined/Tcp: no verdict", r"^group confinement: 3 passed, 0 skipped, 1 failed$"],
             []),
            ("a listed test that never runs", {n: "passes" for n in every[:3]}, every, 1,
             [r"^failed: Modes/ConfinedTransferTest\.Confined/Tcp: no verdict", r"^group confinement: 3 passed, 0 skipped, 1 failed$"],
             []),
            ("a skip without a reason", {**passing, every[0]: "skips-unnamed"}, None, 1,
             [r"^failed: Acts/ForbiddenActsTest\.Kill/mount: skipped without a reason$"], []),
            ("no test listed", passing, [], 1, [r"^failed: the list names no test$", r"^group confinement: 0 passed, 0 skipped, 1 failed$"],
             []),
        ]
        for name, ends, listed, status, present, absent in cases:
            with self.subTest(name):
                build = self.build(ends, listed)
                self.assertAnswers(self.suite("-g", "confinement", build), status, present, absent)

    def suite(self, *arguments):
        """suite, each binary it runs itself bounded by 2 s."""
        return run([KERNELS / "suite", *arguments], {"SUITE_BINARY_SECONDS": "2"})

    def test_a_binary_that_ends_badly(self):
        """Every test it printed passed, but the binary ended with a failure
        (a crash at exit, say), or ran past its bound."""
        passing = {name: "passes" for name in self.IN_UNIT + self.IN_E2E}
        self.assertAnswers(self.suite("-g", "confinement", self.build(passing, status=134)), 1,
                           [r"^failed: \S+/unit_tests ended with status 134$", r"^group confinement: 4 passed, 0 skipped, 1 failed$"])
        self.assertAnswers(self.suite("-g", "confinement", self.build({**passing, self.IN_E2E[0]: "hangs"})), 1,
                           [r"^failed: \S+/tests/confinement_tests: still running after 2 s$",
                            r"^group confinement: 3 passed, 0 skipped, 1 failed$"])

    def test_listening_through_ctest(self):
        """The listening group's tests run by ctest, one process a test: a
        failure and a timeout are each a failed test."""
        passing = {name: "passes" for name in self.IN_LISTENING}
        cases = [
            ("every test passes", passing, 0, [r"^group listening: 2 passed, 0 skipped, 0 failed$"]),
            ("a failed test", {**passing, self.IN_LISTENING[0]: "fails"}, 1,
             [r"^failed: ListenTest\.RefusesIPv4: failed$", r"^group listening: 1 passed, 0 skipped, 1 failed$"]),
            ("a timed-out test", {**passing, self.IN_LISTENING[1]: "hangs"}, 1,
             [r"\*\*\*Timeout", r"^failed: AcceptTest\.OneConnection: no verdict", r"^group listening: 1 passed, 0 skipped, 1 failed$"]),
        ]
        for name, ends, status, present in cases:
            with self.subTest(name):
                self.assertAnswers(self.suite("-g", "listening", self.build(ends)), status, present)

    def test_left_out_tests(self):
        """The tests of confinement-tests' "-" lines are neither listed nor run
        but with -e, where they count as any other."""
        passing = {name: "passes" for name in self.IN_UNIT + self.IN_E2E}
        cases = [
            # Had ctest run it, its failure would be shown.
            ("left out: not run", {**passing, self.LEFT_OUT: "fails"}, [], 0,
             [r"^group confinement: 4 passed, 0 skipped, 0 failed$"], [self.LEFT_OUT]),
            ("-e: run, and it passes", {**passing, self.LEFT_OUT: "passes"}, ["-e"], 0,
             [r"^group confinement: 5 passed, 0 skipped, 0 failed$"], []),
            ("-e: run, and it fails", {**passing, self.LEFT_OUT: "fails"}, ["-e"], 1,
             [rf"^failed: {self.LEFT_OUT}: failed$", r"^group confinement: 4 passed, 0 skipped, 1 failed$"], []),
        ]
        for name, ends, options, status, present, absent in cases:
            with self.subTest(name):
                build = self.build(ends)
                self.assertAnswers(self.suite(*options, "-g", "confinement", build), status, present, absent)


@unittest.skipUnless(os.geteuid() == 0, "needs root, for a network namespace of its own (unshare -n)")
class StaticSuiteTest(Scratch):
    """static-suite in a network namespace of its own, under busybox as in the
    guests: the real unit tests and server, and stand-ins."""

    def folder(self, unit_tests=None, server=None):
        folder = self.tmp / "guest"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for name in ("static-suite", "confinement-tests", "verdicts.awk"):
            shutil.copy(KERNELS / name, folder / name)
        for name, given in (("unit_tests", unit_tests), ("server", server)):
            if isinstance(given, str):
                script(folder / name, given)
            else:
                (folder / name).symlink_to(given)
        return folder

    def static_suite(self, folder, *options):
        """static-suite as a guest runs it: busybox's sh, and its applets
        (awk, nc, sed...) first on PATH."""
        applets = self.tmp / "applets"
        if not applets.exists():
            applets.mkdir()
            busybox = shutil.which("busybox")
            for applet in run([busybox, "--list"]).stdout.split():
                (applets / applet).symlink_to(busybox)
        return run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec busybox sh "$0" "$@"', folder / "static-suite", folder, *options],
                   {"PATH": f"{applets}:{os.environ['PATH']}", "TMPDIR": str(self.tmp)}, timeout=600)

    def test_the_real_tests_all_run(self):
        """Every test of the confinement's suites in unit_tests is run: none
        dropped from the group's list, none lost to its filter."""
        lines = (KERNELS / "confinement-tests").read_text().splitlines()
        outside = {line[1:] for line in lines if line.startswith("!")}
        suites = set()
        for source in (SOURCE / "internal" / "confine").glob("*_test.cpp"):
            suites |= set(re.findall(r"^(?:TEST|TEST_P|TEST_F)\((\w+),", source.read_text(), re.M))
        listing = run([UNIT_TESTS, "--gtest_list_tests"]).stdout
        every, left_out, suite, head = 0, 0, None, None
        for line in listing.splitlines():
            if not line.startswith(" "):
                head = line.rstrip(".")
                suite = head.split("/")[-1] if line.endswith(".") else None
            elif suite in suites - outside:
                every += 1
                name = f"{head}.{line.split()[0]}"
                left_out += any(fnmatch.fnmatchcase(name, p) for p in left_out_patterns())
        self.assertGreater(every, 100)
        self.assertGreater(left_out, 0)
        for options, expected in (((), every - left_out), (("every",), every)):
            with self.subTest(options=options):
                result = self.static_suite(self.folder(UNIT_TESTS, SERVER), *options)
                self.assertAnswers(result, 0, [r"^group transfer: 1 passed, 0 skipped, 0 failed$"])
                counts = re.search(r"^group confinement: (\d+) passed, (\d+) skipped, 0 failed$", result.stdout, re.M)
                self.assertIsNotNone(counts, result.stdout)
                self.assertEqual(int(counts[1]) + int(counts[2]), expected, result.stdout)

    def test_cases(self):
        names = ["Acts/ForbiddenActsTest.Kill/mount", "ConfinementTest.LandlockEnforced", "FilterTest.Kills/x86_64"]
        listing = gtest_list(names)

        def unit_tests(ends, status=0):
            log = "\n".join(line for name, end in zip(names, ends) for line in gtest_lines(name, end))
            return (f"#!/bin/sh\nif [ \"$1\" = --gtest_list_tests ]; then cat <<'EOF'\n{listing}EOF\nexit 0; fi\n"
                    f"cat <<'EOF'\n{log}\nEOF\nexit {status}\n")

        # A server that writes what it receives but confines nothing.
        unconfined = '#!/bin/sh\nexec socat -u "TCP-LISTEN:$4,reuseaddr" STDOUT\n'
        cases = [
            ("a failed test", unit_tests(["passes", "fails", "passes"], 1), SERVER, 1,
             [r"^failed: ConfinementTest\.LandlockEnforced: failed$", r"^group confinement: 2 passed, 0 skipped, 1 failed$",
              r"^group transfer: 1 passed"]),
            ("a test cut short", unit_tests(["passes", "passes", "hangs"], 124), SERVER, 1,
             [r"^failed: FilterTest\.Kills/x86_64: no verdict", r"^group confinement: 2 passed, 0 skipped, 1 failed$"]),
            ("a missing test", unit_tests(["passes", "passes"]), SERVER, 1,
             [r"^failed: FilterTest\.Kills/x86_64: no verdict", r"^group confinement: 2 passed, 0 skipped, 1 failed$"]),
            ("every test passing, the binary failing", unit_tests(["passes"] * 3, 1), SERVER, 1,
             [r"^failed: unit_tests ended with status 1$", r"^group confinement: 3 passed, 0 skipped, 1 failed$"]),
            ("no test run", "#!/bin/sh\necho '[==========] 0 tests from 0 test suites ran.'\necho '[  PASSED  ] 0 tests.'\n",
             SERVER, 1, [r"^failed: the list names no test$", r"^group confinement: 0 passed, 0 skipped, 1 failed$"]),
            ("an unconfined server", unit_tests(["passes"] * 3), unconfined, 1,
             [r"^group confinement: 3 passed, 0 skipped, 0 failed$", r"^transfer: failed; not confined mid-transfer$",
              r"^group transfer: 0 passed, 0 skipped, 1 failed$"]),
        ]
        for name, unit, server, status, lines in cases:
            with self.subTest(name):
                self.assertAnswers(self.static_suite(self.folder(unit, server)), status, lines)


if __name__ == "__main__":
    UNIT_TESTS, SERVER = (Path(p).resolve() for p in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
