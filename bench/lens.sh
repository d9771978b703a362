#!/usr/bin/env bash
# Lens geometry correction of a 6000x4000 16-bit photo (the EV 0 exposure rendered from a real
# HDR panorama) with the Nikon 18-70 mm at 18 mm, then Hugin's fulla on the same photo with the
# same lens's calibration coefficients (PTLens model) in the same run. fulla's figure is its whole
# process (TIFF reading, correction on all cores, TIFF writing); ours is the correction in memory
# on one thread, as the set pipeline runs it.
#   bench/lens.sh path/to/bench_lens
set -euo pipefail
bin=${1:?path to bench_lens}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
photo=$set_dir/exp02_ev+0.tif
convert "$photo" -strip -depth 16 "$tmp/photo.ppm"
"$bin" "$tmp/photo.ppm"
# The 18 mm calibration of the lens in the installed database: a, b, c and d = 1 - a - b - c.
peer "fulla (PTLens coefficients, 16-bit TIFF in and out)" \
  fulla --green=0.0266119:-0.0709405:0.0182763:1.0260523 --output="$tmp/fulla.tif" "$photo"
