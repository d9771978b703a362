#!/usr/bin/env bash
# Runs bench_writers on the 6000x4000 photograph of the bracketed set (8-bit JPEG and 16-bit TIFF),
# then times in the same run what a photographer would otherwise use to write the same 8-bit image:
# libjpeg-turbo's cjpeg at quality 95 (full chroma, standard tables, as ours), and ImageMagick
# writing an uncompressed TIFF. Both peers also read the PPM they start from.
#   bench/writers.sh path/to/bench_writers
set -euo pipefail
bin=${1:?path to bench_writers}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
"$bin" "$set_dir/exp02_ev+0.jpg" "$set_dir/exp02_ev+0.tif" "$tmp" "${BENCH_REPEATS:-3}"
echo "== peers, same 8-bit image (whole process), 3 runs"
for i in 1 2 3; do peer cjpeg cjpeg -quality 95 -sample 1x1 -outfile "$tmp/peer.jpg" "$tmp/source.ppm"; done
for i in 1 2 3; do peer convert-tif convert "$tmp/source.ppm" -compress none "$tmp/peer.tif"; done
