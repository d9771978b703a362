#!/usr/bin/env bash
# Reads and writes a 6000x4000 Radiance image made from a real panorama with our functions, then
# has the peers read and write the same file in the same run: pfstools (pfsin | pfsoutrgbe) and
# ImageMagick (convert), timed as whole processes.
set -euo pipefail
bin=${1:?bench binary}
shared=${VANTELO_SHARED:-$(cd "$(dirname "$0")/../.." && pwd)/shared}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert "$shared/data/hdr/polyhaven/venice_sunset_1k.hdr" -resize 6000x4000^ -gravity center -extent 6000x4000 "$tmp/big.hdr"
"$bin" "$tmp/big.hdr" "$tmp"
peer() {  # peer NAME COMMAND...: wall time and peak memory of one process tree
  /usr/bin/time -f '%e %M' -o "$tmp/t" "${@:2}" >/dev/null 2>&1 || { echo "peer $1: failed"; return; }
  read -r s kb < "$tmp/t"; echo "peer $1: $s s, $((kb / 1024)) MB peak"
}
peer "pfstools read+write" bash -c 'pfsin "$1" | pfsoutrgbe "$2"' _ "$tmp/big.hdr" "$tmp/pfs.hdr"
peer "pfstools read" bash -c 'pfsin "$1" > /dev/null' _ "$tmp/big.hdr"
peer "ImageMagick read+write" convert "$tmp/big.hdr" "$tmp/im.hdr"
