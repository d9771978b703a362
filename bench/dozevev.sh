#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our Dozevev Urudiruz on 8
# threads, then the same file with the peers' gradient-domain operators (pfstmo_fattal02 and
# luminance-hdr-cli --tmo fattal), in the same run.
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
/usr/bin/time -f 'vantelo dozevev process (read + three renders): %e s, %M KB peak' "$bin" "$tmp/big.hdr" 8 "$tmp/ours.ppm"
"$shared/tools/peer" fattal02 "$tmp/big.hdr" "$tmp/peer_fattal02.jpg"
"$shared/tools/peer" tonemap fattal "$tmp/big.hdr" "$tmp/peer_lhdr.jpg"
