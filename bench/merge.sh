#!/usr/bin/env bash
# Runs bench_merge and, on the same files in the same run, the peer tool (luminance-hdr-cli).
#   bench/merge.sh path/to/bench_merge
# The bracketed set (three exposures of 6000x4000 at EV -2, 0, +2, as 8-bit JPEG and 16-bit TIFF)
# is rendered once from a real HDR panorama into $VANTELO_BENCH_DIR (default
# ${TMPDIR:-/tmp}/vantelo-bench-merge) and kept for later runs.
set -euo pipefail
bin=${1:?path to bench_merge}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
"$bin" "$set_dir" "${BENCH_REPEATS:-3}"
echo "== peer, same files (luminance-hdr-cli: decode, merge with EXIF exposures, write EXR)"
printf '8-bit JPEG:  '; "$shared/tools/peer" merge "$tmp/peer8.exr" "$set_dir"/exp0*.jpg
printf '16-bit TIFF: '; "$shared/tools/peer" merge "$tmp/peer16.exr" "$set_dir"/exp0*.tif
