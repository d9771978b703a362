#!/usr/bin/env bash
# Renders the real panorama with our local Laplacian operator (default settings, sampled
# pyramids) at the GUI preview's base size (1281x854) and at 6000x4000, on 1, 2, 4 and 8 threads,
# then the same files with the peer's local tone mapper (luminance-hdr-cli --tmo durand: a
# bilateral base/detail split, the nearest local-contrast operator a Debian tool offers; no Debian
# tool renders a local Laplacian filter). The direct computation of every coefficient is far
# slower by design and is left out (bench_vavovave IMAGE - THREADS direct runs it, on small crops).
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
convert "$panorama" -resize 1281x854^ -gravity center -extent 1281x854 "$tmp/base.hdr"
for img in base big; do
  for t in 1 2 4 8; do
    "$bin" "$tmp/$img.hdr" "$tmp/ours_$img.ppm" "$t"
  done
  "$shared/tools/peer" tonemap durand "$tmp/$img.hdr" "$tmp/peer_$img.jpg" || true
done
