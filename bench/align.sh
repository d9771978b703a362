#!/usr/bin/env bash
# Whole-pixel alignment of three 6000x4000 exposures (EV -2, 0, +2 rendered from a real HDR
# panorama) rolled by known amounts, then the peer (OpenCV's AlignMTB) on the same files in the
# same run. The peer's figure is its whole process: start-up, JPEG decoding and alignment; ours
# prints decoding and alignment apart and together.
#   bench/align.sh path/to/bench_align
set -euo pipefail
bin=${1:?path to bench_align}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
# Shifts (x, y) of the three exposures; the spread is (17 - -12) + (21 - 0) = 50.
rolls=("+0+0" "+17+9" "-12+21")
i=0
for f in "$set_dir"/exp0*.jpg; do
  convert "$f" -roll "${rolls[$i]}" -quality 95 "$tmp/shifted$i.jpg"
  i=$((i + 1))
done
"$bin" 50 "$tmp"/shifted*.jpg
echo "== peer, same files"
"$shared/tools/peer" align-mtb "$tmp"/shifted*.jpg
