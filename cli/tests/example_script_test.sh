#!/usr/bin/env bash
# The example run of scripts/example on its synthetic set, with the programs of the build tree:
# the set carries its exposure times, the program writes the HDR file and the three results,
# and the script names the folder they are in.
# Usage: example_script_test.sh <repository> <folder of vantelo-cli and make-example-set>
set -euo pipefail
repo=$1
bin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$(VANTELO_EXAMPLE_BIN="$bin" VANTELO_EXAMPLE_OUT="$tmp/results" VANTELO_EXAMPLE_SIZE="240 160" \
  "$repo/scripts/example" 2>"$tmp/err") || fail "scripts/example failed: $(cat "$tmp/err")"
grep -q "Results are in $tmp/results:" <<<"$out" || fail "no results folder named: $out"

times=""
for k in 1 2 3; do times+="$(exiftool -s3 -ExposureTime "$tmp/results/set/example-$k.jpg") "; done
[ "$times" = "1/400 1/100 1/25 " ] || fail "exposure times of the set: $times"

count=0
for f in "$tmp/results"/*; do
  [ -f "$f" ] || continue
  case "$f" in
    *.hdr) [ "$(identify -format '%w %h' "$f")" = "240 160" ] || fail "HDR size of $f" ;;
    *.jpg)
      count=$((count + 1))
      [ "$(identify -format '%w %h %m' "$f")" = "240 160 JPEG" ] || fail "result $f"
      grep -q "$(basename "$f")" <<<"$out" || fail "$f not listed"
      # A picture, not a flat field, with the set's exposure metadata carried over.
      sd=$(identify -format '%[fx:standard_deviation]' "$f")
      awk -v s="$sd" 'BEGIN { exit !(s > 0.05) }' || fail "flat result $f ($sd)"
      [ "$(exiftool -s3 -Model "$f")" = "Vantelo synthetic camera" ] || fail "no camera model in $f"
      ;;
  esac
done
[ $count -eq 3 ] || fail "$count results instead of 3"

# Photos given on the command line are used instead of the synthetic set; one photo is refused.
if VANTELO_EXAMPLE_BIN="$bin" VANTELO_EXAMPLE_OUT="$tmp/one" "$repo/scripts/example" \
  "$tmp/results/set/example-1.jpg" >/dev/null 2>&1; then
  fail "a single photo was accepted"
fi
VANTELO_EXAMPLE_BIN="$bin" VANTELO_EXAMPLE_OUT="$tmp/own" "$repo/scripts/example" \
  "$tmp/results/set/example-1.jpg" "$tmp/results/set/example-3.jpg" >/dev/null 2>"$tmp/err" ||
  fail "own photos: $(cat "$tmp/err")"
[ ! -d "$tmp/own/set" ] || fail "a synthetic set was rendered beside own photos"
[ "$(ls "$tmp/own" | grep -c '\.jpg$')" -eq 3 ] || fail "results of own photos: $(ls "$tmp/own")"
echo "ok"
