#!/usr/bin/env bash
# Chromatic-aberration correction of a 6000x4000 image: a real photograph mirrored into tiles,
# with red enlarged and blue reduced by 0.1 % about the centre (3.6 pixels at the corners). Ours:
# ca_correct on the RGBE image and on the 8-bit image (one thread), with the residual shift of red
# and blue measured by block correlation. Peer: there is no Debian tool for lateral aberration of
# HDR images; the nearest is Hugin's tca_correct (estimates the aberration from control points
# between the channels of an 8/16-bit image) followed by fulla (applies it), run here on the same
# 8-bit image and measured the same way. Splitting the channels into the three files tca_correct
# reads is not timed.
#   bench/defringe.sh path/to/bench_defringe
set -euo pipefail
bin=${1:?path to bench_defringe}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
w=6000 h=4000
photo=$shared/data/brackets/merianos/OldHouse/OldHouse2.jpg
convert "$photo" \( +clone -flop \) +append \( +clone -flip \) -append -write mpr:tile +delete \
  -size ${w}x${h} tile:mpr:tile -depth 8 "rgb:$tmp/photo.rgb"
"$bin" prepare $w $h "$tmp/photo.rgb" "$tmp/aberrated.rgb"
"$bin" run $w $h "$tmp/aberrated.rgb" "$tmp/ours.rgb"

echo "== peer: Hugin tca_correct + fulla, same aberrated 8-bit image"
convert -size ${w}x${h} -depth 8 "rgb:$tmp/aberrated.rgb" "$tmp/ab.tif"
for c in red green blue; do
  convert "$tmp/ab.tif" -channel "${c:0:1}" -separate +channel -type TrueColor "$tmp/${c}_ab.tif"
done
/usr/bin/time -f '%e %M' -o "$tmp/t" tca_correct "$tmp/ab.tif" > "$tmp/tca.txt" 2>&1 || { cat "$tmp/tca.txt"; exit 1; }
read -r s kb < "$tmp/t"; echo "peer tca_correct (estimate): $s s, $((kb / 1024)) MB peak"
read -r -a args < <(grep -E '^-r ' "$tmp/tca.txt" | tail -1)
echo "peer fulla arguments: ${args[*]}"
peer "fulla (apply)" fulla "${args[@]}" -o "$tmp/peer.tif" "$tmp/ab.tif"
convert "$tmp/peer.tif" -depth 8 "rgb:$tmp/peer.rgb"
"$bin" measure $w $h "$tmp/peer.rgb"
