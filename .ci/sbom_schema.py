#!/usr/bin/python3 -I
""".ci/sbom_schema.py SCHEMAS COMMIT SBOM...: .ci/check-sbom's checks of each
SBOM's text. SCHEMAS is the folder of CycloneDX's JSON schemas
(bom-1.5.SNAPSHOT.schema.json and the neighbours it refers to by name); each
SBOM must be valid against it, be read by the release tools' own reader
(tools/release_formats), name COMMIT and a Debian source package for the GNU
C Library. So that it cannot pass by validating nothing, a copy of the first
SBOM with a licence that is a number must fail the schema. Prints a line a
SBOM and one per problem; exits 1 on any problem.
"""
import json
import os
import pathlib
import sys
import warnings

sys.dont_write_bytecode = True
sys.path.append(os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
import jsonschema  # noqa: E402  Debian's python3-jsonschema
from release_formats import FormatError, sbom as release_sbom  # noqa: E402

SCHEMA = "http://cyclonedx.org/schema/bom-1.5.SNAPSHOT.schema.json"


def validator(schemas):
    """A validator of SCHEMA, from the folder SCHEMAS; the schema refers to its neighbours by
    name, relative to its $id."""
    store = {}
    for path in pathlib.Path(schemas).glob("*.schema.json"):
        document = json.loads(path.read_text(encoding="utf-8"))
        store["http://cyclonedx.org/schema/" + path.name] = document
        if "$id" in document:
            store[document["$id"]] = document
    schema = store[SCHEMA]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver(schema.get("$id", SCHEMA), schema, store=store)
        return jsonschema.Draft7Validator(schema, resolver=resolver)


def check(validator, path, commit):
    """The lines to print of the SBOM at PATH (its verdict last) and whether it has a problem."""
    bom = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    errors = sorted(validator.iter_errors(bom), key=lambda error: list(error.path))
    lines = [f"   {path}: {'/'.join(map(str, error.path))}: {error.message}" for error in errors]
    # What the release tools read of it, as they read it.
    try:
        read = release_sbom.read_file(path)
    except FormatError as error:
        return lines + [f"   {error}"], True
    failed = bool(errors)
    if read.commit != commit:
        lines.append(f"   {path}: names commit {read.commit}, not {commit}")
        failed = True
    if not any(c.get("purl", "").startswith("pkg:deb/debian/") and "GNU C Library" in c.get("description", "")
               for c in bom.get("components", [])):
        lines.append(f"   {path}: no Debian source package for the GNU C Library")
        failed = True
    lines.append(f"-- {path}: {'INVALID' if errors else 'valid'} CycloneDX {bom.get('specVersion')}; components: "
                 + ", ".join(f"{c['name']} {c['version']}" for c in bom.get("components", [])))
    return lines, failed


def validates_something(validator, path):
    """Whether the schema refuses a copy of the SBOM at PATH whose first licence is a number."""
    broken = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    broken["components"][0]["licenses"] = [{"expression": 5}]
    return any(True for _ in validator.iter_errors(broken))


def main(args):
    if len(args) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    schemas, commit, sboms = args[0], args[1], args[2:]
    checker = validator(schemas)
    failed = False
    for path in sboms:
        lines, problem = check(checker, path, commit)
        print(*lines, sep="\n")
        failed = failed or problem
    if not validates_something(checker, sboms[0]):
        print("   the schema accepted an SBOM whose licence is a number: it validates nothing")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
