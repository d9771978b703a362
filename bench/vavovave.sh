#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our local Laplacian operator
# on 8 threads (default settings, sampled pyramids). No Debian tool renders this operator, so no
# peer runs beside it; the direct computation of every coefficient is far slower by design and is
# left out (bench_vavovave IMAGE - THREADS direct runs it, on small crops).
set -euo pipefail
bin=${1:?bench binary}
shared=${VANTELO_SHARED:-$(cd "$(dirname "$0")/../.." && pwd)/shared}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert "$shared/data/hdr/polyhaven/venice_sunset_1k.hdr" -resize 6000x4000^ -gravity center -extent 6000x4000 "$tmp/big.hdr"
"$bin" "$tmp/big.hdr" "$tmp/ours.ppm" 8
"$bin" "$tmp/big.hdr" - 1
