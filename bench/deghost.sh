#!/usr/bin/env bash
# Runs bench_deghost on the 6000x4000 bracketed set and, for context, the peer tool's HDR merge of
# the same files (no peer tool removes ghosts by blending references into a merge).
#   bench/deghost.sh path/to/bench_deghost
set -euo pipefail
bin=${1:?path to bench_deghost}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
"$bin" "$set_dir" "${BENCH_REPEATS:-3}"
echo "== peer, same files, for context (luminance-hdr-cli: decode, merge, write EXR; no deghosting)"
"$shared/tools/peer" merge "$tmp/peer8.exr" "$set_dir"/exp0*.jpg
