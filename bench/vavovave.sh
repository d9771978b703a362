#!/usr/bin/env bash
# Renders a 6000x4000 Radiance image made from a real panorama with our local Laplacian operator
# on 8 threads (default settings, sampled pyramids). No Debian tool renders this operator, so no
# peer runs beside it; the direct computation of every coefficient is far slower by design and is
# left out (bench_vavovave IMAGE - THREADS direct runs it, on small crops).
set -euo pipefail
bin=${1:?bench binary}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "$tmp/ours.ppm" 8
"$bin" "$tmp/big.hdr" - 1
