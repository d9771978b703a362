#!/usr/bin/env bash
# Times the metadata reader on the shared photographs with camera metadata (JPEG, TIFF, PSD and
# the TIFF-based RAW files), then exiftool reading the same files (exiftool -j -n, whole process,
# one process per file) in the same run.
#   bench/metaread.sh path/to/bench_metaread
set -euo pipefail
bin=${1:?path to bench_metaread}
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
data=$shared/data
files=("$data"/metadata/exiftool/ExifTool.jpg "$data"/metadata/exiftool/GPS.jpg
       "$data"/metadata/pillow/iptc.jpg "$data"/metadata/exiftool/ExifTool.tif
       "$data"/metadata/exiftool/Photoshop.psd "$data"/raw-metadata-only/Nikon.nef
       "$data"/raw-metadata-only/CanonRaw.cr2 "$data"/raw-metadata-only/DNG.dng)
"$bin" "${BENCH_REPEATS:-5}" "${files[@]}"
echo "== peer, same files (exiftool -j -n, whole process)"
for f in "${files[@]}"; do peer "exiftool $(basename "$f")" exiftool -j -n "$f"; done
