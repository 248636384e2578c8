#!/bin/bash
# A/B of bench_session builds on a shared machine, where one run's figure swings by a fifth with
# the other load:
#
#   bench/ab_session.sh ROUNDS 'FILTER' ref/bin/bench_session new/bin/bench_session [more...]
#   bench/ab_session.sh ROUNDS 'FILTER' build/bin/bench_session   (the ratios below alone)
#
# The binaries take turns, one short run each, and the order rotates every round, so that load
# that comes and goes falls on all alike and none always runs first. Prints for each benchmark
# every binary's median MB/s (and its range) and, after the first binary, the median over rounds
# of its ratio to the first. Forty rounds tell apart about 2%; two builds of the same source in
# different trees differed by up to 1.5%.
#
# Then, for each binary and workload, the median over rounds of the full history's figure over
# the one without history and over libvterm's, each ratio of two figures from one run: the same
# load falls on both, where figures from runs minutes apart swung by half. Each run takes its
# benchmarks in an order of its own, so none always runs first.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 ROUNDS FILTER BENCH_SESSION [BENCH_SESSION...]" >&2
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
    "${bins[b]}" --benchmark_filter="$filter" --benchmark_min_time=0.4 \
      --benchmark_enable_random_interleaving=true 2>/dev/null |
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
        line = f"  {statistics.median(mine.values()):8.1f} MB/s ({min(mine.values()):.0f}-{max(mine.values()):.0f})  {path}"
        ratios = [v / base[r] for r, v in mine.items() if r in base]
        if b != 0 and ratios:
            line += f"  x{statistics.median(ratios):.3f} of the first over {len(ratios)} rounds"
        print(line)
workloads = sorted({n.split("/", 1)[1] for n, _ in runs if "/" in n})
for b, path in enumerate(bins):
    for w in workloads:
        hist = runs.get((f"core_scrollback10000/{w}", b), {})
        parts = []
        for label, other in (("none", "core_scrollback0"), ("libvterm", "libvterm")):
            ref = runs.get((f"{other}/{w}", b), {})
            ratios = [v / ref[r] for r, v in hist.items() if r in ref]
            if ratios:
                parts.append(f"history/{label} x{statistics.median(ratios):.3f} "
                             f"({min(ratios):.2f}-{max(ratios):.2f})")
        if parts:
            print(f"{w} in {path}: " + ", ".join(parts) + f" over {len(hist)} rounds")
EOF
