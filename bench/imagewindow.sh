#!/usr/bin/env bash
# The image window on a private X server, on two cores: a 6000x4000 JPEG (quality 95) and
# 16-bit TIFF rendered from a real HDR panorama, each from Open to the end of its first paint
# and one repaint; then djpeg decoding the same JPEG (whole process) in the same run.
#   bench/imagewindow.sh path/to/bench_imagewindow
# The files come from the bracketed set shared with bench/merge.sh, rendered once and kept.
set -euo pipefail
bin=${1:?path to bench_imagewindow}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
jpg=$set_dir/exp02_ev+0.jpg
tif=$set_dir/exp02_ev+0.tif
root=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
/usr/bin/time -f 'whole run: %e s, %M KB peak' taskset -c $cores "$root/scripts/with-xvfb" "$bin" "$jpg" "$tif"
echo "== peer, same JPEG (djpeg to /dev/null, whole process), on the same two cores"
for i in 1 2 3; do taskset -c $cores "$shared/tools/peer" djpeg "$jpg"; done
