#!/usr/bin/env python3
""".ci/sbom_schema.py, .ci/check-sbom's checks of an SBOM's text, against a
small schema of the test's own: the schema as CycloneDX's refers to a
neighbour by name (a licence's expression must be a string, from
spdx.schema.json), SBOMs written by the release module, each case one fault.
"""
import contextlib
import io
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(SOURCE / ".ci"))
sys.path.insert(0, str(SOURCE / "tools"))
import sbom_schema  # noqa: E402
from release_formats import sbom  # noqa: E402

COMMIT = "a" * 40
GLIBC = "library\tlinked\t/usr/lib/x86_64-linux-gnu/libc.a\tGNU C Library\tLGPL-2.1-or-later\tlibc6-dev:amd64\t2.36-9\tglibc\t2.36-9"
SCHEMA = {
    "$schema": "http://json-schema.org/draft-07/schema#",
    "$id": sbom_schema.SCHEMA,
    "type": "object",
    "required": ["bomFormat", "specVersion"],
    "properties": {
        "bomFormat": {"const": "CycloneDX"},
        "specVersion": {"type": "string"},
        "components": {"type": "array", "items": {"type": "object", "properties": {
            "licenses": {"type": "array", "items": {"$ref": "spdx.schema.json#/definitions/licence"}}}}},
    },
}
# No $id: found by its file's name alone, as the schema refers to it.
SPDX = {"definitions": {"licence": {"type": "object", "properties": {"expression": {"type": "string"}}}}}


def written(**change):
    bom = sbom.build([GLIBC], "oneshot-tcp-receiver", "1.1.0", "amd64", change.pop("commit", COMMIT))
    for key, value in change.items():
        bom[key] = value
    return bom


class SbomSchemaTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="sbom-schema-test.")
        self.addCleanup(scratch.cleanup)
        self.tmp = Path(scratch.name)
        schemas = self.tmp / "schema"
        schemas.mkdir()
        (schemas / "bom-1.5.SNAPSHOT.schema.json").write_text(json.dumps(SCHEMA))
        (schemas / "spdx.schema.json").write_text(json.dumps(SPDX))
        self.schemas = schemas
        self.validator = sbom_schema.validator(schemas)

    def sbom_file(self, name, bom):
        path = self.tmp / name
        path.write_text(json.dumps(bom) if isinstance(bom, dict) else bom)
        return str(path)

    def test_cases(self):
        no_glibc = written()
        no_glibc["components"] = [c for c in no_glibc["components"] if "GNU C Library" not in c.get("description", "")]
        generic_glibc = written()
        for component in generic_glibc["components"]:
            if "GNU C Library" in component.get("description", ""):
                component["purl"] = "pkg:generic/glibc@" + component["version"]
        number_licence = written()
        number_licence["components"][0]["licenses"] = [{"expression": 5}]
        for name, bom, problem in [
            ("as written", written(), None),
            ("another commit", written(commit="b" * 40), "names commit " + "b" * 40),
            ("no glibc", no_glibc, "no Debian source package for the GNU C Library"),
            ("glibc, but not Debian's", generic_glibc, "no Debian source package for the GNU C Library"),
            ("a licence that is a number", number_licence, "components/0/licenses/0/expression: 5 is not of type"),
            ("no CycloneDX", written(bomFormat="SPDX"), "bomFormat: 'CycloneDX' was expected"),
            ("not the release's", {"bomFormat": "CycloneDX", "specVersion": "1.5"}, "no metadata"),
        ]:
            with self.subTest(name):
                lines, failed = sbom_schema.check(self.validator, self.sbom_file("x.cdx.json", bom), COMMIT)
                self.assertEqual(failed, problem is not None, lines)
                if problem is None:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r"^-- .*x\.cdx\.json: valid CycloneDX 1\.5; components: ")
                else:
                    self.assertTrue(any(problem in line for line in lines), lines)

    def test_a_schema_that_validates_nothing_is_caught(self):
        path = self.sbom_file("x.cdx.json", written())
        self.assertTrue(sbom_schema.validates_something(self.validator, path))
        (self.schemas / "bom-1.5.SNAPSHOT.schema.json").write_text(json.dumps({"$id": sbom_schema.SCHEMA}))
        self.assertFalse(sbom_schema.validates_something(sbom_schema.validator(self.schemas), path))
        with contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertEqual(sbom_schema.main([str(self.schemas), COMMIT, path]), 1)
        self.assertIn("it validates nothing", out.getvalue())

    def test_program(self):
        good = self.sbom_file("good.cdx.json", written())
        bad = self.sbom_file("bad.cdx.json", written(commit="b" * 40))
        for sboms, status in [([good], 0), ([good, bad], 1), ([bad, good], 1), ([], 2)]:
            with self.subTest(sboms):
                result = subprocess.run([str(SOURCE / ".ci" / "sbom_schema.py"), str(self.schemas), COMMIT, *sboms],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(result.stdout.count("\n-- ") + result.stdout.startswith("-- "), len(sboms))


if __name__ == "__main__":
    unittest.main()
