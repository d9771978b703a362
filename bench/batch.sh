#!/usr/bin/env bash
# Runs bench_batch on four bracketed sets of three 6000x4000 JPEGs rendered from real HDR images
# (once, kept), with the command-line program of the same build; then compares the
# results of the processor and of the direct runs pixel by pixel (ImageMagick compare -metric AE).
set -euo pipefail
bin=${1:?path to bench_batch}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
cli=$(realpath "${VANTELO_CLI:-$(dirname "$bin")/../cli/vantelo-cli}")
sets=${VANTELO_BENCH_BATCH_DIR:-${TMPDIR:-/tmp}/vantelo-bench-batch}
# Two real panoramas, each at two bracketings (ImageMagick reads Radiance files, not OpenEXR).
interior=$shared/data/hdr/polyhaven/st_fagans_interior_1k.hdr
sources=("$interior" "$panorama" "$interior" "$panorama")
brackets=("-2 0 2" "-2 0 2" "-3 -1 1" "-1 1 3")
if [ ! -f "$sets/S4_exp03_ev+3.jpg" ]; then
  echo "rendering four bracketed sets into $sets (once)"
  mkdir -p "$sets"
  for i in 1 2 3 4; do
    # shellcheck disable=SC2086
    "$shared/tools/make-bench-set" "${sources[$((i - 1))]}" "$tmp/r$i" 6000x4000 ${brackets[$((i - 1))]} >/dev/null
    for f in "$tmp/r$i"/*.jpg; do mv "$f" "$sets/S${i}_$(basename "$f")"; done
    rm -rf "$tmp/r$i"
  done
fi
mkdir -p "$tmp/out"
"$bin" "$cli" "$sets" "$tmp/out"
echo "== pixels: processor's results against the direct runs' (compare -metric AE)"
for f in "$tmp/out/gui"/*.jpg; do
  n=$(basename "$f")
  ae=$(compare -metric AE "$f" "$tmp/out/direct/$n" null: 2>&1 || true)
  printf '%-45s AE %s\n' "$n" "$ae"
done
