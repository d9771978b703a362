#!/usr/bin/env bash
# The roads a photographer runs with vantelo-cli on three 24-megapixel JPEG exposures (2 EV
# apart), each as a whole process, beside the peer road on the same files in the same run: wall
# time, peak resident memory and minor page faults, and the machine's load before each road.
#   bench/road.sh [ignored]
# VANTELO_CLI: our program (default: build-bench's, then build's); VANTELO_CLI_BEFORE: another
# build of it (a baseline), run interleaved with ours; VANTELO_BENCH_RUNS: runs of each (1).
set -euo pipefail
# shellcheck source=benchutil.sh source-path=SCRIPTDIR
. "$(dirname "$0")/benchutil.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
ours=${VANTELO_CLI:-}
if [ -z "$ours" ]; then
  for c in "$root/build-bench/cli/vantelo-cli" "$root/build/cli/vantelo-cli"; do
    if [ -x "$c" ]; then ours=$c; break; fi
  done
fi
[ -x "$ours" ] || { echo "no vantelo-cli (build it, or set VANTELO_CLI)"; exit 1; }
before=${VANTELO_CLI_BEFORE:-}
runs=${VANTELO_BENCH_RUNS:-1}
make_bench_set
jpgs=("$set_dir"/exp0*.jpg)
peerbin=$shared/tools/peer

# measure LABEL COMMAND...: one line of wall time, peak memory and minor faults.
measure() {
  local label=$1; shift
  if /usr/bin/time -f '%e %M %R' -o "$tmp/t" "$@" >"$tmp/log" 2>&1; then
    read -r s kb faults < "$tmp/t"
    printf '  %-34s %7.2f s %6d MB peak %9d faults\n' "$label" "$s" $((kb / 1024)) "$faults"
  else
    printf '  %-34s failed (%s)\n' "$label" "$(tail -n 1 "$tmp/log")"
  fi
}
# cli LABEL BINARY OPTION...: one run of a vantelo-cli build into a fresh folder.
cli() {
  local label=$1 bin=$2; shift 2
  rm -rf "$tmp/out"; mkdir -p "$tmp/out"
  measure "$label" "$bin" "$@" -d "$tmp/out/" "${jpgs[@]}"
}
# peer_steps TASK ARG... [-- TASK ARG...]: peer steps run one after the other; prints each, their
# summed time and the largest peak.
peer_steps() {
  local total=0 kbmax=0 step=()
  for a in "$@" --; do
    if [ "$a" = -- ]; then
      local line
      line=$("$peerbin" "${step[@]}" 2>&1 | tail -n 1) || true
      echo "    $line"
      local s mb
      s=$(sed -n 's/.*: \([0-9.]*\) s,.*/\1/p' <<<"$line"); mb=$(sed -n 's/.* \([0-9]*\) MB peak.*/\1/p' <<<"$line")
      total=$(awk -v a="$total" -v b="${s:-0}" 'BEGIN { print a + b }')
      [ "${mb:-0}" -gt "$kbmax" ] && kbmax=$mb
      step=()
    else
      step+=("$a")
    fi
  done
  printf '  %-34s %7.2f s %6d MB peak (largest step)\n' "peer road" "$total" "$kbmax"
}

# The peer road as a photographer runs it with the peer's HDR program: alignment, ghost removal,
# merge and tone mapping in one luminance-hdr-cli process, then enfuse for the fusion.
peer_hdr_road() {
  local s kb t1
  if /usr/bin/time -f '%e %M' -o "$tmp/t" luminance-hdr-cli -a AIS -t 0.5 -s "$tmp/peer-road.exr" --tmo fattal \
    -o "$tmp/peer-road.jpg" "${jpgs[@]}" >"$tmp/log" 2>&1; then
    read -r s kb < "$tmp/t"
    echo "    luminance-hdr-cli -a AIS -t 0.5 --tmo fattal: $s s, $((kb / 1024)) MB peak"
    t1=$("$peerbin" fuse "$tmp/peer-fuse.jpg" "${jpgs[@]}" 2>&1 | tail -n 1)
    echo "    $t1"
    printf '  %-34s %7.2f s\n' "peer road, one HDR program" \
      "$(awk -v a="$s" -v b="$(sed -n 's/.*: \([0-9.]*\) s,.*/\1/p' <<<"$t1")" 'BEGIN { print a + b }')"
  else
    echo "  peer road, one HDR program: failed ($(tail -n 1 "$tmp/log"))"
  fi
}

road() {
  local name=$1 peerspec=$2; shift 2
  echo "== $name  (load: $(uptime | sed 's/.*load average: //'))"
  for _ in $(seq "$runs"); do
    cli "ours $*" "$ours" "$@"
    [ -n "$before" ] && cli "before $*" "$before" "$@"
  done
  case $peerspec in
    merge) peer_steps merge "$tmp/peer.exr" "${jpgs[@]}" ;;
    tm) peer_steps merge "$tmp/peer.exr" "${jpgs[@]}" -- tonemap fattal "$tmp/peer.exr" "$tmp/peer-fattal.jpg" ;;
    fuse) peer_steps fuse "$tmp/peer-fuse.jpg" "${jpgs[@]}" ;;
    full)
      peer_steps align-ais "$tmp/ais_" "${jpgs[@]}" -- merge "$tmp/peer.exr" "${jpgs[@]}" \
        -- tonemap fattal "$tmp/peer.exr" "$tmp/peer-fattal.jpg" -- fuse "$tmp/peer-fuse.jpg" "${jpgs[@]}"
      peer_hdr_road ;;
    none) ;;
  esac
}

echo "ours: $ours${before:+; before: $before}; ${#jpgs[@]} x $(identify -format '%wx%h' "${jpgs[0]}") JPEG"
echo "== decode floor: djpeg of the three exposures in parallel"
# shellcheck disable=SC2016 # expanded by the inner shell
measure "djpeg x3 in parallel" bash -c 'for f in "$@"; do djpeg -outfile /dev/null "$f" & done; wait' _ "${jpgs[@]}"
road "merge only" merge -3 -mp 8
road "merge + Dozevev Urudiruz" tm -3 -t1 -mp 8
road "Natural fusion" fuse -2 -mp 8
road "Intensive" fuse -4 -mp 8
# Interior (the realistic fusion) is chosen by a settings file: its defaults.
cat > "$tmp/interior.xmp" <<'XMP'
<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>
<rdf:Description rdf:about='' xmlns:vltm='http://ns.vantelo.org/vantelo_settings01'>
<vltm:Version>6.0</vltm:Version><vltm:Method>Fusion/Interior</vltm:Method><vltm:LocalContrast>2.0</vltm:LocalContrast>
</rdf:Description></rdf:RDF></x:xmpmeta>
XMP
road "Interior (realistic) fusion" fuse -x "$tmp/interior.xmp" -mp 8
road "full road" full -a2 -g 50 -no2 -3 -t1 -2 -mp 8
road "merge, one thread" none -3 -mp 1
road "merge + Dozevev, one thread" none -3 -t1 -mp 1
road "Natural fusion, one thread" none -2 -mp 1
