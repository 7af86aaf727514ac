#!/usr/bin/env bash
# .ci/count-known-faults counts a folder marked KNOWN FAULT only when ctest
# reported its test as skipped. Usage: count_known_faults_test.sh SCRIPT CTEST
#
# A scratch tree with two builds whose ctest logs are ctest's own: each build
# holds a CTestTestfile.cmake whose tests print what the multipath tests
# print (the skip's reason, a failure's "evidence kept in") and end as they
# do, with the skip expression gtest_discover_tests gives every test. Then
# the script, copied into the tree, must count the skipped tests' folders
# only: not the folder of a test that met the fault and then failed, nor one
# that no log names, nor an unmarked one; and each only once where
# $SERVER_TEST_EVIDENCE is a build's own folder.
set -euo pipefail
script=$1 ctest=$2
# shellcheck source=tests/support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
tree=$(scratch count-known-faults) && remove_at_exit "$tree"
mkdir "$tree/.ci"
cp "$script" "$tree/.ci/count-known-faults"
export SERVER_TEST_EVIDENCE=$tree/elsewhere

# mark FOLDER [FIRST LINE]: an evidence folder, marked unless told otherwise.
mark() {
  mkdir -p "$1"
  printf '%s\nstandard output differs from the bytes sent\n' "${2:-KNOWN FAULT: Multipath TCP delivered pieces}" \
    >"$1/differences.txt"
  printf '  srv MPTcpExtDuplicateData +3\n  srv MPTcpExtMPRstTx +0\n' >"$1/counters-changed.txt"
}
a=$tree/build-a/test-evidence b=$tree/build-b/test-evidence
mark "$a/Senders_MultipathTest.Skipped_MptcpizeNetcat-101"
mark "$a/Senders_MultipathTest.MetItThenFailed_MptcpizeSocat-102"
mark "$a/Senders_MultipathTest.MetItThenFailed_MptcpizeSocat-102-transfer-2" "standard output differs"
mark "$a/Senders_MultipathTest.TimedOut_MptcpizeSocat-103"
mark "$a/Senders_MultipathTest.SkippedThenTimedOut_MptcpizeSocat-106"
mark "$a/Senders_MultipathTest.NoLogNamesIt_MptcpizeNetcat-104"
mark "$a/Senders_MultipathTest.SkippedUnmarked_MptcpizeNetcat-105" "standard output differs"
mark "$SERVER_TEST_EVIDENCE/Senders_ThreePathTest.SkippedElsewhere_MptcpizeSocat-201"
mkdir -p "$b"

# testcase NAME STATUS SECONDS LINE...: a test that prints the LINEs, then
# exits with STATUS after SECONDS (ctest's timeout is 1 s).
testcase() {
  local name=$1 status=$2 seconds=$3
  shift 3
  printf '%s\n' "$@" >"$tree/$name.out"
  printf 'add_test(%s sh -c "cat %s; sleep %s; exit %s")\n' "$name" "$tree/$name.out" "$seconds" "$status"
  printf 'set_tests_properties(%s PROPERTIES TIMEOUT 1 SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")\n' "$name"
}
skip_reason="KNOWN FAULT, not this program's: Multipath TCP handed over pieces of the stream from more than a copy buffer ahead; evidence kept in"
{
  testcase skipped 0 0 "evidence.hpp:400: Skipped" "$skip_reason $a/Senders_MultipathTest.Skipped_MptcpizeNetcat-101" \
    "[  SKIPPED ] Senders/MultipathTest.Skipped/MptcpizeNetcat (9 ms)"
  # The first transfer met the fault, the second failed: a failed test.
  testcase met_it_then_failed 1 0 "evidence.hpp:400: Skipped" \
    "$skip_reason $a/Senders_MultipathTest.MetItThenFailed_MptcpizeSocat-102" \
    "evidence.hpp:406: Failure" "evidence kept in $a/Senders_MultipathTest.MetItThenFailed_MptcpizeSocat-102-transfer-2" \
    "[  FAILED  ] Senders/MultipathTest.MetItThenFailed/MptcpizeSocat (9 ms)"
  # Skipped by the fault, then killed by ctest's timeout before it ended.
  testcase timed_out 0 3 "$skip_reason $a/Senders_MultipathTest.TimedOut_MptcpizeSocat-103"
  # Skipped, its skip printed, then killed by the timeout in its teardown:
  # ctest's log gives both the timeout and the skip expression's match.
  testcase skipped_then_timed_out 0 3 "$skip_reason $a/Senders_MultipathTest.SkippedThenTimedOut_MptcpizeSocat-106" \
    "[  SKIPPED ] Senders/MultipathTest.SkippedThenTimedOut/MptcpizeSocat (9 ms)"
  testcase skipped_unmarked 0 0 "evidence kept in $a/Senders_MultipathTest.SkippedUnmarked_MptcpizeNetcat-105" \
    "[  SKIPPED ] Senders/MultipathTest.SkippedUnmarked/MptcpizeNetcat (9 ms)"
  testcase passed 0 0 "[       OK ] Senders/MultipathTest.Passed/OwnClient (9 ms)"
} >"$tree/build-a/CTestTestfile.cmake"
testcase skipped_elsewhere 0 0 "$skip_reason $SERVER_TEST_EVIDENCE/Senders_ThreePathTest.SkippedElsewhere_MptcpizeSocat-201" \
  "[  SKIPPED ] Senders/ThreePathTest.SkippedElsewhere/MptcpizeSocat (9 ms)" >"$tree/build-b/CTestTestfile.cmake"
"$ctest" --test-dir "$tree/build-a" -j2 >/dev/null 2>&1 || true  # two of its tests fail, on purpose
"$ctest" --test-dir "$tree/build-b" >/dev/null 2>&1

output=$("$tree/.ci/count-known-faults")
expect() {  # WHAT PATTERN: a line of the output matches the extended PATTERN
  if ! grep -qE -- "$2" <<<"$output"; then
    case_failed "$1" "no line matches: $2"
  fi
}
refuse() {  # WHAT PATTERN: no line of the output matches it
  if grep -qE -- "$2" <<<"$output"; then
    case_failed "$1" "a line matches: $2"
  fi
}
expect "the skipped test's fault is counted, with its test and reason" \
  '^== known multipath fault, evidence kept in .*/build-a/test-evidence/Senders_MultipathTest\.Skipped_MptcpizeNetcat-101$'
expect "the count names the skipped test" '^test skipped, skipped \(ctest: build-a/Testing/Temporary/LastTest\.log\)'
expect "the count shows the skip's reason" '^  KNOWN FAULT, not this program.s: .*Skipped_MptcpizeNetcat-101$'
expect "a folder kept elsewhere is counted by its build's log" \
  '^== known multipath fault, evidence kept in .*/elsewhere/Senders_ThreePathTest\.SkippedElsewhere_MptcpizeSocat-201$'
expect "the counters that moved are shown" '^  srv MPTcpExtDuplicateData \+3$'
refuse "a counter that did not move is not shown" 'MPRstTx'
expect "a test that met the fault and then failed is named as failed" \
  '^== not counted, its test met_it_then_failed FAILED .*MetItThenFailed_MptcpizeSocat-102$'
expect "a test that timed out is named as failed" '^== not counted, its test timed_out FAILED .*TimedOut_MptcpizeSocat-103$'
expect "a test that printed its skip and then timed out is named as failed" \
  '^== not counted, its test skipped_then_timed_out FAILED .*SkippedThenTimedOut_MptcpizeSocat-106$'
expect "a folder no log names is named" '^== not counted, no ctest log names it: .*NoLogNamesIt_MptcpizeNetcat-104$'
refuse "an unmarked folder is not a known fault" 'SkippedUnmarked|transfer-2'
expect "what was not counted is summed up" '^-- marked KNOWN FAULT but not counted: 3 of failed tests, 1 that no ctest log names$'
last() {  # COUNT: the output ends with the count
  if [[ $(tail -n 1 <<<"$output") != "known multipath faults met: $1" ]]; then
    case_failed "the count" "the last line is not \"known multipath faults met: $1\""
  fi
}
last 2
if ((case_failures)); then
  printf 'the script printed:\n%s\n' "$output"
  exit 1
fi

# $SERVER_TEST_EVIDENCE may name a build's own folder, however it is spelled
# (the same path, through a link, through ".."): each folder in it is still
# one fault, or one not counted, whichever way the script reaches it.
ln -s build-a/test-evidence "$tree/evidence-link"
for inside in "$a" "$tree/evidence-link" "$tree/build-b/../build-a/test-evidence/"; do
  output=$(SERVER_TEST_EVIDENCE=$inside "$tree/.ci/count-known-faults")
  expect "with SERVER_TEST_EVIDENCE=$inside, what was not counted is summed up once" \
    '^-- marked KNOWN FAULT but not counted: 3 of failed tests, 1 that no ctest log names$'
  last 1
  if ((case_failures)); then
    printf 'with SERVER_TEST_EVIDENCE=%s, the script printed:\n%s\n' "$inside" "$output"
    exit 1
  fi
done
echo "counted 2 of 6 marked folders, as ctest reported their tests; each once with SERVER_TEST_EVIDENCE inside a build"
