#!/usr/bin/env bash
# Runs bench_hdr-finish on a 24-megapixel 16-bit result (the middle exposure of the shared
# 6000x4000 bracketed set, rendered once and kept), then ImageMagick on the same file in the same
# run: a sigmoidal contrast with an unsharp mask, and saving as JPEG and as 16-bit TIFF.
set -euo pipefail
bin=${1:?path to bench_hdr-finish}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
in=$set_dir/exp02_ev+0.tif
GSETTINGS_BACKEND=memory "$bin" "$in" "$tmp"
echo "== peers on the same result ($in)"
peer "convert contrast+unsharp" convert "$in" -sigmoidal-contrast 3x50% -unsharp 0x2+1+0.02 "$tmp/peer_adj.tif"
peer "convert save JPEG" convert "$in" -quality 95 "$tmp/peer.jpg"
peer "convert save TIFF 16" convert "$in" -depth 16 "$tmp/peer16.tif"
