"""What tools/verify-release concludes: which release a SHA256SUMS is, and each file's state.

Kept apart from the program that runs the rebuild so that each conclusion is
tested on its own (tests/test_verdict.py).
"""
from typing import NamedTuple

from . import ledger

COUNT_WORDS = ("no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten")


class Release(NamedTuple):
    row: ledger.Row
    behind: int  # releases newer than it in the ledger (0: the newest)
    newest: str


def release_of(rows, sums_sha256):
    """The release whose ledger row names SUMS_SHA256 (the SHA-256 of the folder's SHA256SUMS), or
    None: then the folder is not a release, whatever else it holds."""
    for index, row in enumerate(rows):
        if row.sums_sha256 == sums_sha256:
            return Release(row, index, rows[0].version)
    return None


def commit_to_build(release, sbom_commits):
    """The commit a release is made again from: its ledger row's, whatever its SBOMs say (their
    commits, SBOM_COMMITS, only count for a test build, RELEASE None); None when they name none."""
    if release is not None:
        return release.row.commit
    found = set(sbom_commits)
    if len(found) > 1:
        raise ValueError("the SBOMs name two commits: " + ", ".join(sorted(found)))
    return next(iter(found), None)


def release_line(release):
    """ "1.1.0, the newest release" or "1.0.0, two releases behind 1.1.0"."""
    if release.behind == 0:
        return f"{release.row.version}, the newest release"
    word = COUNT_WORDS[release.behind] if release.behind < len(COUNT_WORDS) else str(release.behind)
    return f"{release.row.version}, {word} release{'' if release.behind == 1 else 's'} behind {release.newest}"


def test_build_line(rows, version, commit):
    """What the ledger says of a test build of VERSION made from COMMIT (never a release: a release
    is found by its SHA256SUMS alone)."""
    row = ledger.by_version(rows, version)
    if row is None:
        return f"a test build of commit {commit}, not a release: the ledger has no row for {version}"
    if row.commit != commit:
        return f"a test build of commit {commit}, not a release: the ledger's {version} was made from commit {row.commit}"
    return (f"a test build of commit {commit}, not a release: the ledger's {version} was made from this commit, "
            f"its SHA256SUMS's SHA-256 {row.sums_sha256}")


class Entry(NamedTuple):
    state: str  # "identical", "differs" or "absent"
    name: str
    reason: str  # empty for "identical"


class Comparison(NamedTuple):
    entries: list
    same: int
    differ: int
    absent: int


def compare(lines, copied, rebuilt, arch_of):
    """Each listed file against its line and the rebuild.
    LINES: sums.Line of SHA256SUMS; COPIED: name -> SHA-256 of the private copy (absent: no key);
    REBUILT: name -> SHA-256 of each file the rebuild made; ARCH_OF: name -> architecture.
    A file the rebuild made that SHA256SUMS omits differs too."""
    entries = []
    listed = {line.name for line in lines}
    for line in lines:
        if line.name not in copied:
            entries.append(Entry("absent", line.name, ""))
            continue
        sha256 = copied[line.name]
        reasons = []
        if sha256 != line.sha256:
            reasons.append(f"the file's SHA-256 is {sha256}, SHA256SUMS says {line.sha256}")
        if line.name not in rebuilt:
            reasons.append(f"the rebuild of {arch_of[line.name]} made no such file")
        elif not (rebuilt[line.name] == sha256 == line.sha256):
            reasons.append(f"rebuilt it is {rebuilt[line.name]}")
        entries.append(Entry("differs", line.name, "; ".join(reasons)) if reasons else Entry("identical", line.name, ""))
    for name in sorted(set(rebuilt) - listed):
        entries.append(Entry("differs", name, "made by the rebuild, not in SHA256SUMS"))
    count = {state: sum(1 for entry in entries if entry.state == state) for state in ("identical", "differs", "absent")}
    return Comparison(entries, count["identical"], count["differs"], count["absent"])


def exit_status(release, test_build, comparison, unlisted):
    """0 for a release the ledger names (RELEASE), or a test build, whose every file present is listed
    (UNLISTED other files: none) and identical to the rebuild (COMPARISON; None: no rebuild); 1 otherwise."""
    if release is None and not test_build:
        return 1
    if comparison is None or comparison.differ:
        return 1
    return 0 if unlisted == 0 else 1
