#!/bin/bash
# Runs every benchmark RUNS times (default 3) and prints, as markdown ready for
# docs/performance.md, the median of the runs for each figure, with the machine,
# the file system of the folder measured, the date and the command.
#
# Usage: bench/run.sh [folder]      (default: a new folder under /tmp)
# Environment: BUILD (default build-bench, a Release build with -DVOX_BENCH=ON),
#              RUNS (default 3), ONLY (a pattern: run only benchmarks whose name matches).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$here/build-bench}"
runs="${RUNS:-3}"
only="${ONLY:-}"
bin="$build/bench"
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  folder="$(cd "$1" && pwd)"
  own_folder=""
else
  folder="$(mktemp -d /tmp/voxbench.XXXXXX)"
  own_folder="$folder"
fi
work="$(mktemp -d /tmp/voxbench-out.XXXXXX)"
cleanup() {
  rm -rf "$work"
  if [ -n "$own_folder" ]; then rm -rf "$own_folder"; fi
}
trap cleanup EXIT

for b in store_bench startup_bench growth_bench list_bench lists_bench transfer_bench pdf_bench \
  terminal_bench stations_bench network_bench find_bench netfs_bench in_place_bench; do
  [ -x "$bin/$b" ] || { echo "run.sh: $bin/$b is missing; build with 'make bench-build'" >&2; exit 1; }
done

# The median of the runs, figure by figure: the outputs are split into text and
# numbers; where a line reads the same apart from its numbers in every run, each
# number is the median of that number over the runs (a ratio is the median of
# the runs' ratios, each measured side by side in one run). A line that differs
# in its text is printed as run 1 printed it, marked.
median_of_runs() {
  awk '
    function split_line(s, k, i,   j) {
      j = 0
      while (match(s, /[0-9]+(\.[0-9]+)?/)) {
        ++j
        txt[k, i, j] = substr(s, 1, RSTART - 1)
        num[k, i, j] = substr(s, RSTART, RLENGTH)
        s = substr(s, RSTART + RLENGTH)
      }
      txt[k, i, j + 1] = s
      return j
    }
    FNR == 1 { ++files }
    { line[files, FNR] = $0; count[files] = FNR }
    END {
      # Runs that printed more lines (a first run that also wrote its data) are
      # lined up with the others at their ends; their extra first lines are left out.
      least = count[1]
      for (k = 2; k <= files; ++k) if (count[k] < least) least = count[k]
      for (k = 1; k <= files; ++k) {
        skip = count[k] - least
        for (i = 1; i <= least; ++i) line[k, i] = line[k, i + skip]
        if (skip > 0) dropped = 1
      }
      if (dropped) print "(lines that only some runs printed are left out)"
      count[1] = least
      for (i = 1; i <= count[1]; ++i) {
        for (k = 1; k <= files; ++k) nums[k] = split_line(line[k, i], k, i)
        same = 1
        for (k = 2; k <= files && same; ++k) {
          if (nums[k] != nums[1]) same = 0
          for (j = 1; j <= nums[1] + 1 && same; ++j) if (txt[k, i, j] != txt[1, i, j]) same = 0
        }
        if (!same) { print line[1, i] "  (runs differ; run 1)"; continue }
        out = ""
        for (j = 1; j <= nums[1]; ++j) {
          # the middle of the values, by insertion sort of the runs
          for (k = 1; k <= files; ++k) v[k] = k
          for (a = 2; a <= files; ++a)
            for (b = a; b > 1 && num[v[b - 1], i, j] + 0 > num[v[b], i, j] + 0; --b) { t = v[b]; v[b] = v[b - 1]; v[b - 1] = t }
          out = out txt[1, i, j] num[v[int((files + 1) / 2)], i, j]
        }
        print out txt[1, i, nums[1] + 1]
      }
    }' "$@"
}

# run NAME ARGS...: the benchmark RUNS times, then the medians.
run() {
  local name="$1"
  shift
  if [ -n "$only" ] && [[ "$name" != *$only* ]]; then return 0; fi
  local start=$SECONDS
  local files=()
  for ((r = 1; r <= runs; ++r)); do
    echo "run.sh: $name $* (run $r of $runs)" >&2
    (cd "$folder" && "$bin/$name" "$@") >"$work/$name.$r" 2>"$work/$name.$r.err" || {
      echo "run.sh: $name failed:" >&2
      cat "$work/$name.$r.err" >&2
      exit 1
    }
    files+=("$work/$name.$r")
  done
  echo
  echo "### \`$name $*\`"
  echo
  # Output without a markdown table is shown as it was printed, in a code block.
  median_of_runs "${files[@]}" >"$work/$name.median"
  if grep -q '^|' "$work/$name.median"; then
    cat "$work/$name.median"
  else
    echo '```text'
    cat "$work/$name.median"
    echo '```'
  fi
  echo
  echo "($runs runs, $((SECONDS - start)) s)"
}

# The store's system calls per operation, phase by phase, from an strace of one
# run with fewer records (each phase marks itself with a failing write to
# descriptor -1).
syscalls() {
  if [ -n "$only" ] && [[ "store_bench-strace" != *$only* ]]; then return 0; fi
  if ! command -v strace >/dev/null; then
    echo; echo "(strace is missing: bench/setup.sh installs it)"
    return 0
  fi
  local n=1000
  echo "run.sh: strace of store_bench $n" >&2
  (cd "$folder" && strace -f -qq -s 64 -o "$work/trace" "$bin/store_bench" "$n" "$folder") >/dev/null
  echo
  echo "### System calls per operation: \`strace -f store_bench $n\`, one run"
  echo
  echo "| Phase | operations | fdatasync | pwrite | pread | fcntl | fstat | ftruncate | other | the most frequent other calls |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  awk '
    /"vox-phase / {
      m = $0; sub(/.*"vox-phase /, "", m); sub(/".*/, "", m)
      split(m, a, " ")
      phase = a[1]
      if (!(phase in ops)) { order[++np] = phase; ops[phase] = a[2] }
      next
    }
    phase == "" || phase == "idle" { next }
    {
      l = $0
      sub(/^[0-9]+ +/, "", l)
      if (l ~ /^(<\.\.\.|\+\+\+|---)/) next
      name = l; sub(/\(.*/, "", name)
      if (name ~ /^(fdatasync|fsync|sync_file_range)$/) c = "sync"
      else if (name ~ /^(pwrite64|write|pwritev|pwritev2|writev)$/) c = "write"
      else if (name ~ /^(pread64|read|preadv|preadv2|readv)$/) c = "read"
      else if (name == "fcntl") c = "lock"
      else if (name ~ /^(fstat|newfstatat|statx|stat|lstat)$/) c = "stat"
      else if (name ~ /^(ftruncate|fallocate)$/) c = "truncate"
      else { c = "other"; others[phase, name]++; if (!((phase, name) in seen)) { seen[phase, name] = 1; onames[phase] = onames[phase] " " name } }
      n[phase, c]++
    }
    END {
      for (p = 1; p <= np; ++p) {
        ph = order[p]; k = ops[ph]
        if (k + 0 == 0) continue
        # the three most frequent other calls
        top = ""
        split(substr(onames[ph], 2), list, " ")
        for (t = 1; t <= 3; ++t) {
          best = ""; bc = 0
          for (x in list) if (others[ph, list[x]] > bc && !((ph, list[x]) in used)) { best = list[x]; bc = others[ph, list[x]] }
          if (best == "") break
          used[ph, best] = 1
          top = top (top == "" ? "" : ", ") sprintf("%s %.3f", best, bc / k)
        }
        printf "| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %s |\n", ph, k,
          n[ph, "sync"] / k, n[ph, "write"] / k, n[ph, "read"] / k, n[ph, "lock"] / k, n[ph, "stat"] / k,
          n[ph, "truncate"] / k, n[ph, "other"] / k, top
      }
    }' "$work/trace"
}

fstype="$(findmnt -no FSTYPE -T "$folder" 2>/dev/null || stat -f -c %T "$folder")"
source="$(findmnt -no SOURCE -T "$folder" 2>/dev/null || echo '?')"
cpu="$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
commit="$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "- Machine: $(uname -m), $cpu, $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory, kernel $(uname -r)."
echo "- Folder measured: $folder ($fstype on $source). Build: $build (Release, -DVOX_BENCH=ON), commit $commit."
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "- Command: bench/run.sh${1:+ $1} (RUNS=$runs${only:+, ONLY=$only}); each figure the median of the $runs runs."
start_all=$SECONDS

run store_bench 32767 "$folder"
syscalls
run startup_bench "$folder" 5 32767
run growth_bench "$folder"
run list_bench "$folder/list" 9 32767
run find_bench "$folder/find" 20
run lists_bench 32767 7
run transfer_bench 32767 "$folder"
run pdf_bench 3 "$folder/pdf"
run terminal_bench
run stations_bench 8 5 durable "$folder"
run stations_bench 8 5 mixed "$folder"
run network_bench 1000 "$folder"
# On the file-server stand-in (FUSE; needs root or a private mount namespace).
run netfs_bench 32767 300 3
run in_place_bench /dev/shm 1000 3
# The pocket catalogue in headless Chromium: its own runs and medians.
if [ -z "$only" ] || [[ "pocket_bench" == *$only* ]]; then
  echo
  python3 "$here/bench/pocket_bench.py" --voxtool "$build/voxtool" --runs "$runs" --folder "$folder"
fi

echo
echo "Whole run: $((SECONDS - start_all)) s; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
