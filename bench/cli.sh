#!/usr/bin/env bash
# The whole road of vantelo-cli on three 24-megapixel JPEG exposures: merge, Dozevev Urudiruz,
# JPEG; and Natural fusion to JPEG. Beside it, on the same files in the same run:
# luminance-hdr-cli merging and tone mapping with fattal, and enfuse.
#   bench/cli.sh path/to/bench_cli
set -euo pipefail
bin=${1:?path to bench_cli}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
jpgs=("$set_dir"/exp0*.jpg)
mkdir -p "$tmp/out"
# One thread (the program's default) and eight (as many as enfuse uses here by default).
for mp in 1 8; do
  "$bin" "$set_dir" "$tmp/out" -t1 -j 95 -mp $mp || true
  "$bin" "$set_dir" "$tmp/out" -2 -j 95 -mp $mp || true
done
echo "== peers, same files"
"$shared/tools/peer" merge "$tmp/peer.exr" "${jpgs[@]}"
"$shared/tools/peer" tonemap fattal "$tmp/peer.exr" "$tmp/peer-fattal.jpg"
"$shared/tools/peer" fuse "$tmp/peer-fuse.jpg" "${jpgs[@]}"
