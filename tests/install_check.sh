#!/usr/bin/env bash
# What an outside program sees of the system: installs the build into a temporary prefix, then
#  1. compiles every installed header on its own, as C and as C++ (and twice in one unit);
#  2. links one program against every installed library, with all symbols bound at start-up, so
#     that the libraries' symbols left for their peers are all found;
#  3. compiles, links and runs each C program given, against the installed files only.
# Usage: install_check.sh BUILD_DIR C_COMPILER CXX_COMPILER "EXTRA_FLAGS" [PROGRAM.c ...]
set -euo pipefail
build=$1 cc=$2 cxx=$3 flags=$4
shift 4
read -r -a extra <<< "$flags"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }

inc=$prefix/include
headers=("$inc"/vantelo/*.h)
[ -e "${headers[0]}" ] || { echo "no header installed under $inc/vantelo"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libvantelo-*.so' -print -quit)")
[ -d "$libdir" ] || { echo "no library installed under $prefix"; exit 1; }
libs=()
for so in "$libdir"/libvantelo-*.so; do
  name=$(basename "$so" .so)
  libs+=("-l${name#lib}")
done
link=(-L"$libdir" -Wl,--no-as-needed "${libs[@]}" -Wl,-rpath,"$libdir")

status=0
for h in "${headers[@]}"; do
  name=vantelo/$(basename "$h")
  printf '#include <%s>\n#include <%s>\nint main(void) { return 0; }\n' "$name" "$name" > "$work/h.c"
  cp "$work/h.c" "$work/h.cpp"
  if ! "$cc" -std=c11 -Wall -Werror "${extra[@]}" -I"$inc" -c "$work/h.c" -o "$work/h.o"; then
    echo "FAIL: $name does not compile as C"; status=1
  fi
  if ! "$cxx" -std=c++17 -Wall -Werror "${extra[@]}" -I"$inc" -c "$work/h.cpp" -o "$work/hpp.o"; then
    echo "FAIL: $name does not compile as C++"; status=1
  fi
done

{
  for h in "${headers[@]}"; do printf '#include <vantelo/%s>\n' "$(basename "$h")"; done
  printf 'int main(void) { return 0; }\n'
} > "$work/all.c"
if "$cc" -std=c11 "${extra[@]}" -I"$inc" "$work/all.c" -o "$work/all" "${link[@]}"; then
  LD_BIND_NOW=1 "$work/all" || { echo "FAIL: the installed libraries do not load together"; status=1; }
else
  echo "FAIL: a program cannot link against every installed library (${libs[*]})"; status=1
fi

for prog in "$@"; do
  exe=$work/$(basename "$prog" .c)
  if ! "$cc" -std=c11 -Wall "${extra[@]}" -I"$inc" "$prog" -o "$exe" "${link[@]}" -lm; then
    echo "FAIL: $prog does not build against the installed files"; status=1; continue
  fi
  if ! (cd "$work" && LD_BIND_NOW=1 "$exe"); then
    echo "FAIL: $prog"; status=1; continue
  fi
  echo "ok: $(basename "$prog")"
done
exit $status
