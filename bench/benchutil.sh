# Sourced by the bench/<name>.sh wrappers: where the shared data and peer tools are, a scratch
# folder removed on exit, and the inputs every wrapper renders the same way from one real panorama.
# shellcheck shell=bash

shared=${VANTELO_SHARED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared}
panorama=$shared/data/hdr/polyhaven/venice_sunset_1k.hdr

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# $tmp/big.hdr: the panorama filled and cropped to 6000x4000.
make_big_hdr() {
  convert "$panorama" -resize 6000x4000^ -gravity center -extent 6000x4000 "$tmp/big.hdr"
}

# $set_dir: the bracketed set (EV -2, 0, +2 as 8-bit JPEG and 16-bit TIFF, 6000x4000) shared by
# bench_merge and bench_readers, rendered once and kept for later runs.
set_dir=${VANTELO_BENCH_DIR:-${TMPDIR:-/tmp}/vantelo-bench-merge}
make_bench_set() {
  if [ ! -f "$set_dir/exp03_ev+2.tif" ]; then
    echo "rendering the bracketed set into $set_dir (once)"
    "$shared/tools/make-bench-set" "$panorama" "$set_dir" 6000x4000 -2 0 2 >/dev/null
  fi
}

# peer NAME COMMAND...: wall time and peak memory of one process tree
peer() {
  /usr/bin/time -f '%e %M' -o "$tmp/t" "${@:2}" >/dev/null 2>&1 || { echo "peer $1: failed"; return; }
  read -r s kb < "$tmp/t"; echo "peer $1: $s s, $((kb / 1024)) MB peak"
}
