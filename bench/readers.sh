#!/usr/bin/env bash
# Runs bench_readers on a 6000x4000 JPEG (quality 95) and 16-bit TIFF rendered from a real HDR
# panorama, then times djpeg (libjpeg-turbo) decoding the same JPEG in the same run.
#   bench/readers.sh path/to/bench_readers
# The files come from the same bracketed set as bench/merge.sh ($VANTELO_BENCH_DIR, default
# ${TMPDIR:-/tmp}/vantelo-bench-merge), rendered once and kept.
set -euo pipefail
bin=${1:?path to bench_readers}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
jpg=$set_dir/exp02_ev+0.jpg
tif=$set_dir/exp02_ev+0.tif
"$bin" "$jpg" "$tif" "${BENCH_REPEATS:-3}"
echo "== peer, same JPEG (djpeg to /dev/null, whole process), best of 3"
for i in 1 2 3; do "$shared/tools/peer" djpeg "$jpg"; done
