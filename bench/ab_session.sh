#!/bin/bash
# A/B of bench_session builds on a shared machine, where one run's figure swings by a fifth with
# the other load:
#
#   bench/ab_session.sh ROUNDS 'FILTER' ref/bin/bench_session new/bin/bench_session [more...]
#
# The binaries take turns, one short run each, and the order rotates every round, so that load
# that comes and goes falls on all alike and none always runs first. Prints for each benchmark
# every binary's median MB/s and, after the first binary, the median over rounds of its ratio to
# the first. Forty rounds tell apart about 2%; two builds of the same source in different trees
# differed by up to 1.5%.
set -euo pipefail
if (($# < 4)); then
  echo "usage: $0 ROUNDS FILTER BENCH_SESSION BENCH_SESSION..." >&2
  exit 2
fi
rounds=$1
filter=$2
shift 2
bins=("$@")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((round = 0; round < rounds; ++round)); do
  for ((k = 0; k < ${#bins[@]}; ++k)); do
    b=$(((round + k) % ${#bins[@]}))
    "${bins[b]}" --benchmark_filter="$filter" --benchmark_min_time=0.4 2>/dev/null |
      sed -nE "s/^([^ ]+) .*bytes_per_second=([0-9.]+)([kMG])\/s.*/$b $round \1 \2 \3/p" >>"$out"
  done
done
python3 - "$out" "${bins[@]}" <<'EOF'
import collections, statistics, sys
scale = {"k": 1e-3, "M": 1.0, "G": 1e3}
runs = collections.defaultdict(dict)  # (benchmark, binary) -> round -> MB/s
for line in open(sys.argv[1]):
    b, r, name, value, unit = line.split()
    runs[name, int(b)][r] = float(value) * scale[unit]
bins = sys.argv[2:]
for name in sorted({n for n, _ in runs}):
    print(name)
    base = runs.get((name, 0), {})
    for b, path in enumerate(bins):
        mine = runs.get((name, b), {})
        if not mine:
            continue
        line = f"  {statistics.median(mine.values()):8.1f} MB/s  {path}"
        ratios = [v / base[r] for r, v in mine.items() if r in base]
        if b != 0 and ratios:
            line += f"  x{statistics.median(ratios):.3f} of the first over {len(ratios)} rounds"
        print(line)
EOF
