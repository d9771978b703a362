#!/usr/bin/env bash
# Noise reduction of a 6000x4000 exposure (a real photograph, mirrored into tiles, plus Gaussian
# noise of sigma 10) with 8 threads, 8-bit and 16-bit, then the peer (OpenCV's
# fastNlMeansDenoisingColored, h = 10) on the same noisy 8-bit file in the same run; both are
# scored by PSNR against the clean image. The peer reads 8-bit colour images only.
#   bench/denoise.sh path/to/bench_denoise
set -euo pipefail
bin=${1:?path to bench_denoise}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
sigma=${BENCH_SIGMA:-10}
photo=$shared/data/brackets/merianos/OldHouse/OldHouse2.jpg
convert "$photo" \( +clone -flop \) +append \( +clone -flip \) -append -write mpr:tile +delete \
  -size 6000x4000 tile:mpr:tile -depth 8 "$tmp/clean.ppm"
"$bin" run "$tmp/clean.ppm" "$tmp/noisy.ppm" "$sigma" 8
echo "== peer, same noisy 8-bit file"
"$shared/tools/peer" denoise "$tmp/noisy.ppm" "$tmp/peer.ppm" 10
"$bin" psnr "$tmp/clean.ppm" "$tmp/peer.ppm"
