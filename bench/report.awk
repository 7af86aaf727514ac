# bench/report.awk: the benchmark's table and its verdicts, from the records
# bench/run collects (tab-separated, one per line):
#
#   verify   SINK WHO RESULT          "ok" or "FAILED"
#   round    SINK  NS CPU PEAK  NS CPU PEAK   server, then reference: the
#            time from the sender's first write to the receiver's exit, the
#            receiver's CPU seconds and its VmHWM in KiB (-1: never read)
#   memory   SIZE  PEAK PEAK           server, reference; -1 when the run failed
#   startup  SECONDS SECONDS           server, reference: one pair
#   confine  CASE SECONDS...           ConfineToCopy's own time, one per run
#                                      (bench_confine: none, allowing, killing)
#   sweep    NR_OPEN SECONDS...        the close by its last way at that fs.nr_open
#   failure  TEXT
#
# Variables: bytes and size (per run), rounds, host, pinned and judge (set
# for a full run). Targets: throughput >= 0.97x and CPU s/GiB <= 1.03x the
# reference on every sink (median of the per-round ratios); server peak
# memory <= 1.6 MiB at every stream size and no more than 16 KiB higher for
# the largest than for the smallest; start-up <= 1.1x the reference (ratio
# of the medians); the slowest close under 100 ms at every fs.nr_open. Exit status: the number of targets missed, 0 unless judging.
BEGIN {
  FS = "\t"
  GiB = 1024 * 1024 * 1024
  gib = bytes / GiB
}

function add(key, value) { list[key] = (key in list) ? list[key] " " value : value }

# Sets median, low and high of the values under key; all 0 when there are none.
function summarize(key,   n, v, i, j, x) {
  n = (key in list) ? split(list[key], v, " ") : 0
  for (i = 1; i <= n; i++) v[i] += 0
  for (i = 2; i <= n; i++) {
    x = v[i]
    for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
    v[j + 1] = x
  }
  if (n == 0) { median = low = high = 0; return }
  median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  low = v[1]; high = v[n]
}

function fixed(x, decimals) { return sprintf("%." decimals "f", x) }

# "3.21 [3.10-3.30] spread 6.2%": median, range, and the range over the median.
function ranged(key, decimals) {
  summarize(key)
  return fixed(median, decimals) " [" fixed(low, decimals) "-" fixed(high, decimals) "] spread " \
    fixed(median ? (high - low) / median * 100 : 0, 1) "%"
}

# "  PASS (target >= 0.97)", "  MISS (...)", or nothing when not judging.
function verdict(met, target) {
  if (!judge) return ""
  if (!met) missed++
  return (met ? "  PASS" : "  MISS") " (target " target ")"
}

function series(sink, who,   rate, cpu) {
  rate = ranged(sink SUBSEP who SUBSEP "rate", 3)
  cpu = ranged(sink SUBSEP who SUBSEP "cpu", 4)
  summarize(sink SUBSEP who SUBSEP "peak")
  printf "  %-10s %-34s %-34s %-8s %s\n", who, rate, cpu, fixed(median, 0), checked[sink, who]
}

$1 == "verify" {
  if (!($2 in known)) { known[$2]; sinks[++sink_count] = $2 }
  checked[$2, $3] = $4
}
$1 == "round" {
  for (i = 0; i < 2; i++) {
    who = i ? "reference" : "server"
    add($2 SUBSEP who SUBSEP "rate", gib / ($(3 + 3 * i) / 1e9))
    add($2 SUBSEP who SUBSEP "cpu", $(4 + 3 * i) / gib)
    if ($(5 + 3 * i) >= 0) add($2 SUBSEP who SUBSEP "peak", $(5 + 3 * i))
  }
  add($2 SUBSEP "throughput", $6 / $3)
  if ($7 > 0) add($2 SUBSEP "cpu", $4 / $7)
}
$1 == "memory" { memory[++memory_count] = $2 FS $3 FS $4 }
$1 == "startup" {
  add("startup" SUBSEP "server", $2 * 1000)
  add("startup" SUBSEP "reference", $3 * 1000)
  add("startup" SUBSEP "ratio", $2 / $3)
}
$1 == "confine" || $1 == "sweep" {
  n = split($3, values, " ")
  key = $1 " " $2
  if (!(key in list)) confinement[++confinement_count] = key
  for (i = 1; i <= n; i++) add(key, values[i] * 1000)
}
$1 == "failure" { failures[++failure_count] = $2 }

END {
  printf "\nReceiver benchmark: %s per run, %d round(s), server and reference alternating; sender -> %s; %s\n", \
    size, rounds, host, pinned ? "receiver pinned to one CPU, sender/drain/script to another" : "no CPU pinning"
  print "Figures: median [min-max] over rounds; CPU is the receiver's own user+sys (wait4); " \
    "VmHWM is the receiver's peak resident set in KiB."
  for (s = 1; s <= sink_count; s++) {
    sink = sinks[s]
    printf "\n%s\n  %-10s %-34s %-34s %-8s %s\n", sink, "receiver", "GiB/s", "CPU s/GiB", "VmHWM", "every byte checked"
    series(sink, "server")
    series(sink, "reference")
    print "  ratio server/reference (median of per-round ratios):"
    line = ranged(sink SUBSEP "throughput", 3)
    printf "    throughput %-30s%s\n", line, verdict(median >= 0.97, ">= 0.97")
    line = ranged(sink SUBSEP "cpu", 3)
    printf "    CPU s/GiB  %-30s%s\n", line, verdict(median <= 1.03, "<= 1.03")
  }

  if (memory_count) {
    # The run size's row comes from the rounds on the first sink, tcp -> /dev/null.
    summarize(sinks[1] SUBSEP "server" SUBSEP "peak"); server = median
    summarize(sinks[1] SUBSEP "reference" SUBSEP "peak")
    rows[1] = memory[1]; rows[2] = size FS server FS median
    for (m = 2; m <= memory_count; m++) rows[m + 1] = memory[m]
    printf "\nPeak resident memory (VmHWM, tcp -> /dev/null), KiB\n  %-10s %-10s %-10s\n", "stream", "server", "reference"
    highest = 0
    for (m = 1; m <= memory_count + 1; m++) {
      split(rows[m], row, FS)
      printf "  %-10s %-10s %-10s\n", row[1], fixed(row[2], 0), fixed(row[3], 0)
      if (m == 1) smallest = row[2]
      largest = row[2]
      if (row[2] + 0 > highest) highest = row[2] + 0
    }
    printf "  server highest %s KiB = %s MiB (aim 1.3 MiB)%s\n", fixed(highest, 0), fixed(highest / 1024, 2), \
      verdict(highest > 0 && highest <= 1.6 * 1024, "<= 1.6 MiB")
    printf "  server growth from the smallest to the largest stream: %s KiB%s\n", fixed(largest - smallest, 0), \
      verdict(largest - smallest <= 16, "<= 16 KiB")
  }

  if (("startup" SUBSEP "server") in list) {
    summarize("startup" SUBSEP "server"); server = median
    summarize("startup" SUBSEP "reference"); reference = median
    printf "\nStart-up, spawn to the port accepting a connection (%d runs each), ms\n", \
      split(list["startup" SUBSEP "server"], unused, " ")
    printf "  server     %s\n", ranged("startup" SUBSEP "server", 3)
    printf "  reference  %s\n", ranged("startup" SUBSEP "reference", 3)
    summarize("startup" SUBSEP "ratio")
    printf "  ratio of medians %s; median of per-pair ratios %s%s\n", fixed(server / reference, 3), fixed(median, 3), \
      verdict(server / reference <= 1.1, "<= 1.10")
  }

  if (confinement_count) {
    print "\nConfinement once the source is held, the call's own time (bench_confine), ms"
    for (c = 1; c <= confinement_count; c++) {
      key = confinement[c]
      line = ranged(key, 3)
      if (key ~ /^sweep /) {
        printf "  %-34s %-30s%s\n", "close by sweep, nr_open " substr(key, 7), line, verdict(median < 100, "< 100")
      } else {
        printf "  %-34s %s\n", "caller's filter: " substr(key, 9), line
      }
    }
  }

  if (failure_count) {
    print "\nFAILURES"
    for (f = 1; f <= failure_count; f++) print "  " failures[f]
  }
  if (judge) printf "\nTargets missed: %d\n", missed
  exit missed
}
