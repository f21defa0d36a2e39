#!/usr/bin/env bash
# The instructions of BM_SmallDocumentsAgainstOneLarge's runs, counted by
# callgrind: every thread of the process from a run's start to its end, the
# runtime fake's included, as the benchmark's CPU time counts them. Unlike
# the times they come out the same on a busy machine, so the small documents'
# share per chunk can be checked whatever the load.
#   bench/rag_instructions.sh [folder]   keeps callgrind's files there (for
#                                        callgrind_annotate); else they go
# Needs valgrind and a build with the benchmarks (scripts/build --bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/build/bench/rag_bench"
[[ -x "$bench" ]] || { echo "bench/rag_instructions.sh: build $bench first (scripts/build --bench)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "bench/rag_instructions.sh: valgrind is missing" >&2; exit 2; }
if [[ $# -ge 1 ]]; then
  out=$1
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
# This valgrind cannot read the compiler's debug information; the symbol
# table names the functions well enough. The copy sits beside vec0.so, which
# the benchmark loads from its own folder.
copy="$root/build/bench/rag_bench.symbols"
objcopy --strip-debug "$bench" "$copy"
rm -f "$out"/callgrind.out*
(cd "$out" && valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$copy" \
  --benchmark_filter=BM_SmallDocumentsAgainstOneLarge >"$out/benchmark.txt" 2>"$out/valgrind.txt")
rm -f "$copy"
# Each run is a dump of its own, labelled "<what>: <n> chunks".
for f in "$out"/callgrind.out.*; do
  label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  total=$(sed -n 's/^summary: //p' "$f")
  echo "${f##*.}|$label|$total"
done | sort -t'|' -k1 -n | awk -F'|' '
  { split($2, parts, ": "); chunks = parts[2] + 0; per = $3 / chunks
    printf "%-32s %12d instructions %9.0f a chunk\n", $2, $3, per
    if (parts[1] ~ /^small/) small[++ns] = per; else large[++nl] = per }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)] }
  END { if (ns && nl) printf "median a chunk: small %.0f, large %.0f, ratio %.3f\n",
          median(small, ns), median(large, nl), median(small, ns) / median(large, nl) }'
