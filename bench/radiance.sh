#!/usr/bin/env bash
# Reads and writes a 6000x4000 Radiance image made from a real panorama with our functions, then
# has the peers read and write the same file in the same run: pfstools (pfsin | pfsoutrgbe) and
# ImageMagick (convert), timed as whole processes.
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "$tmp"
peer "pfstools read+write" bash -c 'pfsin "$1" | pfsoutrgbe "$2"' _ "$tmp/big.hdr" "$tmp/pfs.hdr"
peer "pfstools read" bash -c 'pfsin "$1" > /dev/null' _ "$tmp/big.hdr"
peer "ImageMagick read+write" convert "$tmp/big.hdr" "$tmp/im.hdr"
