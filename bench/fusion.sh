#!/usr/bin/env bash
# Runs bench_fusion (Natural and Realistic, 8 threads) and, on the same files in the same run,
# enfuse with default settings and OpenCV's MergeMertens, each with its peak memory.
#   bench/fusion.sh path/to/bench_fusion
set -euo pipefail
bin=${1:?path to bench_fusion}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
jpgs=("$set_dir"/exp0*.jpg)
for mode in natural realistic; do
  "$bin" "$set_dir" "$mode" "${BENCH_REPEATS:-1}" 2>/dev/null
  # The whole process (JPEG decoding included), as the peers are measured.
  peer "vantelo-$mode (whole process)" "$bin" "$set_dir" "$mode" 1
done
echo "== peers, same files"
printf 'enfuse:        '; "$shared/tools/peer" fuse "$tmp/enfuse.jpg" "${jpgs[@]}"
printf 'MergeMertens:  '; "$shared/tools/peer" mertens "$tmp/mertens.jpg" "${jpgs[@]}"
