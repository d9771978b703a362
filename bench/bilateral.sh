#!/usr/bin/env bash
# The bilateral filter on a 6000x4000 8-bit photograph (a real photo mirrored into tiles), 8
# threads: one light level with an 11 x 11 window, then the realistic fusion's two wide levels.
# The peer is OpenCV's bilateralFilter on the same file with the matching light settings (d 11,
# sigmaColor 18, sigmaSpace 2.94, i.e. the same Gaussians as our range sigma 0.1 and 11 x 11
# kernel), 8 threads. Both the filter call alone and the whole process (/usr/bin/time) are shown.
#   bench/bilateral.sh path/to/bench_bilateral
set -euo pipefail
bin=${1:?path to bench_bilateral}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
photo=$shared/data/brackets/merianos/OldHouse/OldHouse2.jpg
convert "$photo" \( +clone -flop \) +append \( +clone -flip \) -append -write mpr:tile +delete \
  -size 6000x4000 tile:mpr:tile -depth 8 "$tmp/photo.ppm"
for mode in light realistic; do
  /usr/bin/time -f '%e %M' -o "$tmp/t" "$bin" "$tmp/photo.ppm" "$mode" 8 2>/dev/null
  read -r s kb < "$tmp/t"; echo "ours whole process ($mode): $s s, $((kb / 1024)) MB peak"
done
cat > "$tmp/ocv.py" <<'PY'
import sys, time, cv2
cv2.setNumThreads(8)
img = cv2.imread(sys.argv[1])
t0 = time.perf_counter()
out = cv2.bilateralFilter(img, 11, 18.0, 2.94)
print("peer OpenCV bilateralFilter light: %.3f s (filter call)" % (time.perf_counter() - t0))
PY
/usr/bin/time -f '%e %M' -o "$tmp/t" /usr/bin/python3 "$tmp/ocv.py" "$tmp/photo.ppm"
read -r s kb < "$tmp/t"; echo "peer whole process (light): $s s, $((kb / 1024)) MB peak"
