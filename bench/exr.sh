#!/usr/bin/env bash
# Writes and reads a 6000x4000 OpenEXR image made from a real panorama with the command-line
# program's wrapper, then has pfstools (pfsin | pfsout) read and write the same file in the same
# run, timed as a whole process (ImageMagick here is built without OpenEXR).
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "$tmp"
peer "pfstools read+write" bash -c 'pfsin "$1" | pfsout "$2"' _ "$tmp/ours.exr" "$tmp/pfs.exr"
peer "pfstools read" bash -c 'pfsin "$1" > /dev/null' _ "$tmp/ours.exr"
