#!/usr/bin/env bash
# Runs bench_presetstrip on the 6000x4000 Radiance image made from the shared panorama: the time
# the presets strip needs to fill (every built-in preset of a single image, thumbnail source
# from the 1660-wide level-0 preview).
set -euo pipefail
bin=${1:?path to bench_presetstrip}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_big_hdr
"$bin" "$tmp/big.hdr" "${BENCH_REPEATS:-3}" 2>/dev/null
