#!/usr/bin/env bash
# Runs bench_readers on a 6000x4000 JPEG (quality 95) and 16-bit TIFF rendered from a real HDR
# panorama, then times djpeg (libjpeg-turbo) decoding the same JPEG in the same run.
#   bench/readers.sh path/to/bench_readers
# The files come from the same bracketed set as bench/merge.sh ($VANTELO_BENCH_DIR, default
# ${TMPDIR:-/tmp}/vantelo-bench-merge), rendered once and kept.
set -euo pipefail
bin=${1:?path to bench_readers}
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${VANTELO_SHARED:-$root/../shared}
set_dir=${VANTELO_BENCH_DIR:-${TMPDIR:-/tmp}/vantelo-bench-merge}
if [ ! -f "$set_dir/exp03_ev+2.tif" ]; then
  echo "rendering the bracketed set into $set_dir (once)"
  "$shared/tools/make-bench-set" "$shared/data/hdr/polyhaven/venice_sunset_1k.hdr" "$set_dir" 6000x4000 -2 0 2 >/dev/null
fi
jpg=$set_dir/exp02_ev+0.jpg
tif=$set_dir/exp02_ev+0.tif
"$bin" "$jpg" "$tif" "${BENCH_REPEATS:-3}"
echo "== peer, same JPEG (djpeg to /dev/null, whole process), best of 3"
for i in 1 2 3; do "$shared/tools/peer" djpeg "$jpg"; done
