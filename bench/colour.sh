#!/usr/bin/env bash
# Display bitmaps of a 6000x4000 image (a real photograph mirrored into tiles; the RGBE one is the
# panorama filled to the same size): ours 1:1, reduced to a 1920-pixel view, and scrolled; then
# the peer, ImageMagick converting the same pixels from the same Adobe RGB profile to the same
# display profile (relative colorimetric, through its LittleCMS delegate), timed as a whole
# process, and the difference between the two results.
#   bench/colour.sh path/to/bench_colour
set -euo pipefail
bin=${1:?path to bench_colour}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
photo=$shared/data/brackets/merianos/OldHouse/OldHouse2.jpg
convert "$photo" \( +clone -flop \) +append \( +clone -flip \) -append -write mpr:tile +delete \
  -size 6000x4000 tile:mpr:tile -depth 8 "$tmp/photo.ppm"
make_big_hdr
"$bin" run "$tmp/photo.ppm" "$tmp/big.hdr" "$tmp"
echo "== peer, same pixels and profiles"
peer "ImageMagick -profile (read, convert, write PPM)" \
  convert "$tmp/photo.ppm" -intent relative -profile "$tmp/source.icc" -profile "$tmp/display.icc" "$tmp/peer.ppm"
peer "ImageMagick read+write PPM only" convert "$tmp/photo.ppm" "$tmp/copy.ppm"
"$bin" compare "$tmp/ours.ppm" "$tmp/peer.ppm"
