#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our Vedu Veduvivodu, then the
# same file with the peer's reinhard05 operator, in the same run.
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "$tmp/ours.ppm"
"$shared/tools/peer" tonemap reinhard05 "$tmp/big.hdr" "$tmp/peer.jpg"
