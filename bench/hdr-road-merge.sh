#!/usr/bin/env bash
# The merge of the GUI's HDR road on three 24-megapixel JPEG exposures (rendered once and kept,
# shared with bench_merge): the HDR generator with noise reduction of all photos, alignment by
# features with perspective correction, ghost removal at 50; beside it, on the same files in the
# same run, vantelo-cli -3 with the same options and luminance-hdr-cli's merge.
#   bench/hdr-road-merge.sh path/to/bench_hdr-road-merge
set -euo pipefail
bin=${1:?path to bench_hdr-road-merge}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
jpgs=("$set_dir"/exp0*.jpg)
"$bin" "$set_dir"
cli=$(dirname "$bin")/../cli/vantelo-cli
mkdir -p "$tmp/cli"
opts=(-3 -a2 -am 12 -g 50 -no2 -nr 100)
/usr/bin/time -f '%e %M' -o "$tmp/t" "$cli" "${opts[@]}" -d "$tmp/cli/" "${jpgs[@]}" >/dev/null 2>&1 ||
  echo "vantelo-cli failed"
read -r s kb < "$tmp/t"; echo "vantelo-cli ${opts[*]}: $s s, $((kb / 1024)) MB peak"
echo "== peer, same files (merge only: no noise reduction, alignment or ghost removal)"
"$shared/tools/peer" merge "$tmp/peer.exr" "${jpgs[@]}"
