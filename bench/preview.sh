#!/usr/bin/env bash
# The tone-mapping preview on a private X server: the 6000x4000 bracketed set merged to a
# Radiance file by vantelo-cli -3, opened into the preview; then a peer tone mapper on the same
# image at the base preview size, for scale.
#   bench/preview.sh path/to/bench_preview
set -euo pipefail
bin=${1:?path to bench_preview}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
make_bench_set
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(dirname "$bin")/../cli/vantelo-cli
"$cli" -3 -d "$tmp/" -o merged "$set_dir"/exp0*.jpg >/dev/null
"$root/scripts/with-xvfb" /usr/bin/time -f 'whole run: %e s, %M KB peak' "$bin" "$tmp/merged.hdr"
echo "== peer on the same image reduced to the base preview size (800x533)"
convert "$tmp/merged.hdr" -resize 800x533! "$tmp/base.hdr"
for op in fattal reinhard05 durand; do
  printf '%-11s ' "$op:"; "$shared/tools/peer" tonemap "$op" "$tmp/base.hdr" "$tmp/peer_$op.jpg"
done
