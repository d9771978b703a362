#!/usr/bin/env bash
# Runs bench_postadj on the 24-megapixel 16-bit exposure of the rendered bracketed set and, on the
# same file in the same run, ImageMagick's equivalent finishing touch (unsharp mask, sigmoidal
# contrast, saturation) on 1 and 8 threads. ImageMagick's figures are whole processes; its
# read+write-only run shows how much of them is file input and output.
#   bench/postadj.sh path/to/bench_postadj
set -euo pipefail
bin=${1:?path to bench_postadj}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
convert "$set_dir/exp02_ev+0.tif" -depth 16 "$tmp/in.ppm"
# The library's trace lines (a few per band) go to a file.
"$bin" "$tmp/in.ppm" "${BENCH_REPEATS:-3}" 2>"$tmp/trace.log" || { tail -5 "$tmp/trace.log"; exit 1; }
echo "== peer, same file (ImageMagick convert, 16-bit PPM in and out)"
# Radius 1 with threshold 4/255 and amount 0.5 (our amount 1.5 adds half the difference).
sharpen=(-unsharp 0x1+0.5+0.0157 -sigmoidal-contrast 3x50%)
for t in 1 8; do
  peer "read+write only, $t thread(s)" convert -limit thread "$t" "$tmp/in.ppm" "$tmp/out.ppm"
  peer "unsharp + contrast, $t thread(s)" convert -limit thread "$t" "$tmp/in.ppm" "${sharpen[@]}" "$tmp/out.ppm"
  peer "unsharp + contrast + saturation, $t thread(s)" \
    convert -limit thread "$t" "$tmp/in.ppm" "${sharpen[@]}" -modulate 100,110 "$tmp/out.ppm"
done
