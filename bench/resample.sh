#!/usr/bin/env bash
# Previews and quarter turns of a 6000x4000 image made from a real panorama with our functions,
# then ImageMagick's resize and rotate of the same file in the same run (whole processes,
# decoding and encoding included).
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr"
convert "$tmp/big.hdr" -depth 16 "$tmp/big.ppm"
peer "ImageMagick resize HDR to 1200x800" convert "$tmp/big.hdr" -resize 1200x800! "$tmp/small.hdr"
peer "ImageMagick sample HDR to 1200x800" convert "$tmp/big.hdr" -sample 1200x800! "$tmp/sampled.hdr"
peer "ImageMagick rotate 90, 16-bit PPM" convert "$tmp/big.ppm" -rotate 90 "$tmp/turned.ppm"
peer "ImageMagick read+write only, 16-bit PPM" convert "$tmp/big.ppm" "$tmp/copy.ppm"
