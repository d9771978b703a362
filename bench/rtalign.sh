#!/usr/bin/env bash
# Feature-based alignment of three 6000x4000 exposures (EV -2, 0, +2 rendered from a real HDR
# panorama) as a handheld camera would take them: the two darker ones moved and rotated by about
# a degree, the brightest (the reference of both tools) as it is. Then the peer (Hugin's
# align_image_stack) on the same files in the same run, and the accuracy of both: the residual
# shift of each aligned exposure against its unmoved original.
#   bench/rtalign.sh path/to/bench_rtalign
set -euo pipefail
bin=${1:?path to bench_rtalign}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
orig=("$set_dir"/exp01_ev-2.jpg "$set_dir"/exp02_ev+0.jpg "$set_dir"/exp03_ev+2.jpg)
# Scale, angle, and where the centre goes: 1 degree and (+14, -9); -0.7 degree and (-11, +17).
convert "${orig[0]}" -virtual-pixel edge -distort SRT "3000,2000 1 1.0 3014,1991" -quality 95 "$tmp/moved0.jpg"
convert "${orig[1]}" -virtual-pixel edge -distort SRT "3000,2000 1 -0.7 2989,2017" -quality 95 "$tmp/moved1.jpg"
cp "${orig[2]}" "$tmp/moved2.jpg"
echo "== peer, same files (the reference first, as it takes the first file as its reference)"
"$shared/tools/peer" align-ais "$tmp/ais_" "$tmp/moved2.jpg" "$tmp/moved0.jpg" "$tmp/moved1.jpg"
# Its outputs in the reference's frame, for the accuracy measurement.
convert "$tmp/ais_0001.tif" -alpha off "$tmp/peer0.ppm"
convert "$tmp/ais_0002.tif" -alpha off "$tmp/peer1.ppm"
convert "$tmp/ais_0000.tif" -alpha off "$tmp/peer2.ppm"
echo "== ours"
"$bin" "${orig[@]}" "$tmp"/moved0.jpg "$tmp"/moved1.jpg "$tmp"/moved2.jpg "$tmp"/peer0.ppm "$tmp"/peer1.ppm "$tmp"/peer2.ppm
