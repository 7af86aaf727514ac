"""tools/formats, the shell checks' way to the release module, and what it writes:
CHANGELOG.md's new top entry and an SBOM's property set anew."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
TOOLS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.append(TOOLS)
from release_formats import FormatError, changelog, sbom  # noqa: E402

FORMATS = os.path.join(TOOLS, "formats")
COMMIT = "c" * 40
PREAMBLE = "# Changes\n\nNewest first.\n\n"
ENTRIES = "## 1.1.0 (2026-12-18)\n\n- One.\n- Two, whose line\n  goes on.\n\n## 1.0.0 (2026-12-15)\n\n- First.\n"
CHANGELOG = PREAMBLE + ENTRIES
GLIBC = "library\tlinked\t/usr/lib/x86_64-linux-gnu/libc.a\tGNU C Library\tLGPL-2.1-or-later\tlibc6-dev:amd64\t{0}\tglibc\t{0}"


def sbom_text(*glibc_versions, address=None):
    lines = [GLIBC.format(version) for version in glibc_versions]
    return sbom.dumps(sbom.build(lines, "oneshot-tcp-receiver", "1.1.0", "amd64", COMMIT, address=address))


class Changelog(unittest.TestCase):
    def test_read(self):
        self.assertEqual(changelog.read(CHANGELOG), [changelog.Entry("1.1.0", "2026-12-18", 5),
                                                     changelog.Entry("1.0.0", "2026-12-15", 11)])
        self.assertEqual(changelog.read(PREAMBLE), [])

    def test_refused_headings(self):
        for heading in ["## 1.1.0", "## 1.1.0 (18 December 2026)", "## 1.1 (2026-12-18)", "## v1.1.0 (2026-12-18)",
                        "## 1.1.0 (2026-12-18) extra"]:
            with self.subTest(heading), self.assertRaises(FormatError):
                changelog.read(PREAMBLE + heading + "\n\n- One.\n")

    def test_new_entry_on_top(self):
        written = changelog.with_entry(CHANGELOG, "1.1.1", "2026-12-18", ["A build.", "Another line."])
        self.assertEqual(written, PREAMBLE + "## 1.1.1 (2026-12-18)\n\n- A build.\n- Another line.\n\n" + ENTRIES)
        self.assertEqual(changelog.read(written)[0], changelog.Entry("1.1.1", "2026-12-18", 5))

    def test_refused_entries(self):
        for why, version, date, items in [
            ("the top entry's version", "1.1.0", "2026-12-18", ["A."]),
            ("an older version", "1.0.1", "2026-12-18", ["A."]),
            ("no version", "1.2", "2026-12-18", ["A."]),
            ("no date", "1.2.0", "18.12.2026", ["A."]),
            ("no item", "1.2.0", "2026-12-18", []),
            ("a line too long", "1.2.0", "2026-12-18", ["x" * 75]),
            ("an item of two lines", "1.2.0", "2026-12-18", ["A.\n## 9.9.9 (2026-12-18)"]),
        ]:
            with self.subTest(why), self.assertRaises(FormatError):
                changelog.with_entry(CHANGELOG, version, date, items)
        with self.assertRaises(FormatError):
            changelog.with_entry(PREAMBLE, "1.2.0", "2026-12-18", ["A."])
        # The longest line allowed.
        changelog.with_entry(CHANGELOG, "1.2.0", "2026-12-18", ["x" * 74])


class Property(unittest.TestCase):
    def test_set(self):
        data = sbom_text("2.36-9+deb12u15").encode()
        for key, value in [("vcs:commit", "e" * 40), ("debian:architecture", "arm64")]:
            with self.subTest(key):
                bom = json.loads(sbom.with_property(data, key, value))
                properties = {p["name"]: p["value"] for p in bom["metadata"]["component"]["properties"]}
                self.assertEqual(properties[key], value)
                self.assertEqual(len(properties), len(json.loads(data)["metadata"]["component"]["properties"]))
        self.assertEqual(sbom.read(sbom.with_property(data, "vcs:commit", "e" * 40)).commit, "e" * 40)

    def test_no_such_property(self):
        with self.assertRaises(FormatError):
            sbom.with_property(sbom_text().encode(), "vcs:nothing", "x")


class Command(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="formats-command.")
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name

    def file(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def run_formats(self, *args):
        return subprocess.run([FORMATS, *args], capture_output=True, text=True, timeout=60)

    def test_answers(self):
        one = self.file("one.cdx.json", sbom_text("2.36-9+deb12u15", address="https://user:token@example.org/x.git"))
        two = self.file("two.cdx.json", sbom_text("2.36-9+deb12u9", "2.36-9+deb12u15"))
        bare = self.file("bare.cdx.json", sbom_text())
        for args, status, stdout in [
            (["commit", one], 0, COMMIT + "\n"),
            (["address", one], 0, "https://example.org/x.git\n"),
            (["address", bare], 0, "\n"),
            (["glibc", one], 0, "2.36-9+deb12u15\n"),
            (["glibc", two], 0, "2.36-9+deb12u15 2.36-9+deb12u9\n"),
            (["glibc", bare], 0, "\n"),
            (["name", "rpm", "1.1.0", "arm64"], 0, "oneshot-tcp-receiver-1.1.0-1.aarch64.rpm\n"),
            (["name", "sbom", "1.1.0", "amd64"], 0, "server-1.1.0-amd64-linux.cdx.json\n"),
            (["json-object", '{"name":"x","version":"1.1.0"}'], 0, ""),
            (["json-object", '["name"]'], 2, ""),
            (["json-object", '{"name":'], 2, ""),
            (["json-object", ""], 2, ""),
            (["commit", self.file("not.cdx.json", "{}")], 2, ""),
            (["commit", os.path.join(self.tmp, "absent")], 2, ""),
            (["name", "zip", "1.1.0", "amd64"], 2, ""),
            (["name", "deb", "1.1.0"], 2, ""),
            (["glibc"], 2, ""),
            (["changelog-entry", self.file("c.md", CHANGELOG), "1.1.1", "2026-12-18"], 2, ""),
            (["changelog-date", self.file("d.md", CHANGELOG), "1.0.0"], 0, "2026-12-15\n"),
            (["changelog-date", self.file("d.md", CHANGELOG), "1.1.0"], 0, "2026-12-18\n"),
            (["changelog-date", self.file("d.md", CHANGELOG), "1.0.1"], 2, ""),
            (["changelog-date", self.file("twice.md", CHANGELOG + "\n## 1.0.0 (2026-12-01)\n\n- Again.\n"), "1.0.0"], 2, ""),
            (["nothing"], 2, ""),
            ([], 2, ""),
        ]:
            with self.subTest(args):
                result = self.run_formats(*args)
                self.assertEqual((result.returncode, result.stdout), (status, stdout), result.stderr)
                self.assertEqual(result.stderr == "", status == 0, result.stderr)

    def test_wrong_words(self):
        for args in [[], ["nothing"], ["glibc"], ["name", "deb", "1.1.0"], ["commit", "a", "b"],
                     ["changelog-entry", "CHANGELOG.md", "1.1.1", "2026-12-18"]]:
            with self.subTest(args):
                result = self.run_formats(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("tools/formats WHAT ARGUMENT..."), result.stderr)

    def test_writes(self):
        log = self.file("CHANGELOG.md", CHANGELOG)
        result = self.run_formats("changelog-entry", log, "1.1.1", "2026-12-19", "A build.")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(log, encoding="utf-8") as file:
            self.assertEqual(file.read(), PREAMBLE + "## 1.1.1 (2026-12-19)\n\n- A build.\n\n" + ENTRIES)
        # Refused, the file is as it was.
        result = self.run_formats("changelog-entry", log, "1.0.5", "2026-12-19", "Older.")
        self.assertEqual(result.returncode, 2)
        with open(log, encoding="utf-8") as file:
            self.assertTrue(file.read().startswith(PREAMBLE + "## 1.1.1 "))
        bom = self.file("x.cdx.json", sbom_text("2.36-9+deb12u15"))
        self.assertEqual(self.run_formats("set-property", bom, "vcs:commit", "d" * 40).returncode, 0)
        self.assertEqual(self.run_formats("commit", bom).stdout, "d" * 40 + "\n")
        self.assertEqual(self.run_formats("set-property", bom, "vcs:none", "x").returncode, 2)


if __name__ == "__main__":
    unittest.main()
