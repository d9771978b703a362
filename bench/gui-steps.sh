#!/usr/bin/env bash
# Runs bench_gui-steps on the 6000x4000 bracketed set (rendered once from a real panorama and kept,
# shared with bench_merge), then the peers' tone mappers (luminance-hdr-cli fattal, reinhard05 and
# durand) on the same merged Radiance image, in the same run.
set -euo pipefail
bin=${1:?path to bench_gui-steps}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
"$bin" "$set_dir" "$tmp/merged.hdr" ${BENCH_THREADS:-1 2 4 8}
echo "== peers on the same merged image ($tmp/merged.hdr, full size, 8-bit JPEG out)"
for op in fattal reinhard05 durand; do
  printf '%-11s ' "$op:"; "$shared/tools/peer" tonemap "$op" "$tmp/merged.hdr" "$tmp/peer_$op.jpg"
done
