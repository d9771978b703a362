#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our Revi Ruzavivu
# (cpp_tm_balancer, 8 threads), then the same file with the peer's bilateral-filter operator
# (luminance-hdr-cli --tmo durand), in the same run. DivideWork's slice plan goes to stderr.
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "$tmp/ours.ppm" 2>/dev/null
"$shared/tools/peer" tonemap durand "$tmp/big.hdr" "$tmp/peer.jpg"
