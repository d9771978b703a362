#!/usr/bin/env bash
# Previews and quarter turns of a 6000x4000 image made from a real panorama with our functions,
# then ImageMagick's resize and rotate of the same file in the same run (whole processes,
# decoding and encoding included).
set -euo pipefail
bin=${1:?bench binary}
shared=${VANTELO_SHARED:-$(cd "$(dirname "$0")/../.." && pwd)/shared}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert "$shared/data/hdr/polyhaven/venice_sunset_1k.hdr" -resize 6000x4000^ -gravity center -extent 6000x4000 "$tmp/big.hdr"
"$bin" "$tmp/big.hdr"
convert "$tmp/big.hdr" -depth 16 "$tmp/big.ppm"
peer() {  # peer NAME COMMAND...: wall time and peak memory of one process tree
  /usr/bin/time -f '%e %M' -o "$tmp/t" "${@:2}" >/dev/null 2>&1 || { echo "peer $1: failed"; return; }
  read -r s kb < "$tmp/t"; echo "peer $1: $s s, $((kb / 1024)) MB peak"
}
peer "ImageMagick resize HDR to 1200x800" convert "$tmp/big.hdr" -resize 1200x800! "$tmp/small.hdr"
peer "ImageMagick sample HDR to 1200x800" convert "$tmp/big.hdr" -sample 1200x800! "$tmp/sampled.hdr"
peer "ImageMagick rotate 90, 16-bit PPM" convert "$tmp/big.ppm" -rotate 90 "$tmp/turned.ppm"
peer "ImageMagick read+write only, 16-bit PPM" convert "$tmp/big.ppm" "$tmp/copy.ppm"
