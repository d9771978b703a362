#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our Dozevev Urudiruz on 8
# threads, then the same file with the peers' gradient-domain operators (pfstmo_fattal02 and
# luminance-hdr-cli --tmo fattal), in the same run.
set -euo pipefail
bin=${1:?bench binary}
shared=${VANTELO_SHARED:-$(cd "$(dirname "$0")/../.." && pwd)/shared}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert "$shared/data/hdr/polyhaven/venice_sunset_1k.hdr" -resize 6000x4000^ -gravity center -extent 6000x4000 "$tmp/big.hdr"
/usr/bin/time -f 'vantelo dozevev process (read + three renders): %e s, %M KB peak' "$bin" "$tmp/big.hdr" 8 "$tmp/ours.ppm"
"$shared/tools/peer" fattal02 "$tmp/big.hdr" "$tmp/peer_fattal02.jpg"
"$shared/tools/peer" tonemap fattal "$tmp/big.hdr" "$tmp/peer_lhdr.jpg"
