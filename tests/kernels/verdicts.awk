# tests/kernels/verdicts.awk: a group's verdict from GoogleTest's own lines.
#   awk -v group=NAME -f verdicts.awk LIST LOG
# LIST is `TESTS --gtest_list_tests --gtest_filter=FILTER` of every binary of
# the group: the tests the group must account for. LOG is what the run
# printed: the binary's own output, or `ctest -V`'s (each line then begins
# "N: ", which is dropped). Every listed test must end "[       OK ]", or
# "[  SKIPPED ]" after its "Skipped" line and a reason; one that failed, one
# with no verdict (a timeout, a crash, a run cut short) and one skipped
# without a reason are failures, each named. A list of no test is a failure
# too. Prints "skipped: TEST: REASON" for each skip, "failed: TEST: WHY" for
# each failure, then "group NAME: P passed, S skipped, F failed"; exits 1
# when F is not 0. POSIX awk, as busybox has it: the guests of other
# architectures have no Python.
FNR == 1 { file++ }
file == 1 && /^[^ ]/ { suite = ($1 ~ /\.$/) ? $1 : ""; next }
file == 1 && /^  [^ ]/ && suite != "" {
  name = suite $1
  if (!(name in listed)) { listed[name] = 1; order[++count] = name }
  next
}
file == 1 { next }
{ sub(/^[0-9]+: /, "") }
/^\[ RUN      \] / { current = $4; waiting = 0; next }
/: Skipped$/ { waiting = 1; reason[current] = ""; next }
waiting { waiting = 0; reason[current] = $0; next }
/^\[       OK \] / { verdict($4, "passed"); next }
/^\[  SKIPPED \] / { verdict($4, "skipped"); next }
/^\[  FAILED  \] / { verdict($4, "failed"); next }
function verdict(name, said) {
  sub(/,$/, "", name)
  if (!(name in listed)) return
  # A failure outweighs anything else said of the same test.
  if (ended[name] != "failed") ended[name] = said
}
END {
  pass = skip = fail = 0
  for (i = 1; i <= count; i++) {
    name = order[i]
    if (ended[name] == "passed") pass++
    else if (ended[name] == "skipped" && reason[name] != "") { skip++; print "skipped: " name ": " reason[name] }
    else {
      fail++
      why = ended[name] == "failed" ? "failed" : ended[name] == "skipped" ? "skipped without a reason" : "no verdict (timed out, crashed or never run)"
      print "failed: " name ": " why
    }
  }
  if (count == 0) { fail++; print "failed: the list names no test" }
  print "group " group ": " pass " passed, " skip " skipped, " fail " failed"
  exit fail != 0
}
