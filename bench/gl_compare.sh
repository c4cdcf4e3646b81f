#!/usr/bin/env bash
# What GL nodes (-g) cost: the median wall time and peak memory of tarven
# -g against tarven -x (which writes the same NODES) on freedoom2 MAP01,
# MAP11, MAP20 and generated maps of 20,000 and 45,000 linedefs, on all
# cores and held to one (-x and -g taking turns run by run); then tarven --all -g on the whole of Debian's
# freedoom2.wad against zdbsp -g -X (its GL nodes in the same layout).
# bench/compare.sh runs it as its last section. It reports; it never fails
# because of a time.
#
# Usage: bench/gl_compare.sh [-r RUNS] [-b BUILD_DIR] [-c CORES]
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
build="$root/build"
core=0
while getopts "r:b:c:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    c) core=$OPTARG ;;
    h) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
case $runs in '' | *[!0-9]* | 0) echo "gl_compare.sh: RUNS must be a positive number" >&2; exit 2 ;; esac
tarven=$build/tarven
extract=$build/tarven-extract
mapgen=$build/tarven-mapgen
for b in "$tarven" "$extract" "$mapgen"; do
  [[ -x $b ]] || { echo "gl_compare.sh: $b not found; build first" >&2; exit 2; }
done
have_zdbsp=0 have_time=0 have_taskset=0
command -v zdbsp >/dev/null && have_zdbsp=1
[[ -x /usr/bin/time ]] && /usr/bin/time -v true >/dev/null 2>&1 && have_time=1
command -v taskset >/dev/null && have_taskset=1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarven-glbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out"

time_ms() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo FAIL; return; }
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
}
median() { sort -g | awk '{ v[++n] = $1 } $1 == "FAIL" { f = 1 } END { if (f || n == 0) print "FAIL"; else if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
peak_kb() {
  if ((have_time)); then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  else
    echo -
  fi
}

# GL nodes: what -g adds to a build (time and peak memory, against -x, which
# writes the same NODES), and tarven --all -g on the whole of freedoom2.wad
# against zdbsp -g -X (its GL nodes in the same layout).
gl_time() {
  local tool=$1 in=$2 out=$3
  case $tool in
    x) time_ms "$tarven" -q -x "$in" "$out" ;;
    g) time_ms "$tarven" -q -g "$in" "$out" ;;
    x1) time_ms taskset -c "$core" "$tarven" -q -x "$in" "$out" ;;
    g1) time_ms taskset -c "$core" "$tarven" -q -g "$in" "$out" ;;
    all) time_ms "$tarven" -q --all -g "$in" "$out" ;;
    all1) time_ms taskset -c "$core" "$tarven" -q --all -g "$in" "$out" ;;
    zdbsp) time_ms zdbsp -g -X -q -t -o "$out" "$in" ;;
    zdbsp1) time_ms taskset -c "$core" zdbsp -g -X -q -t -o "$out" "$in" ;;
  esac
}
gl_median() {
  local tool=$1 in=$2 out=$3 r
  gl_time "$tool" "$in" "$out" >/dev/null
  for ((r = 0; r < runs; r++)); do gl_time "$tool" "$in" "$out"; echo; done | median
}
# The medians of two tools on one map, taking turns run by run, so that a
# change of load on a shared host hits both alike.
gl_pair() {
  local a=$1 b=$2 in=$3 out=$4 r ta="" tb=""
  gl_time "$a" "$in" "$out" >/dev/null
  gl_time "$b" "$in" "$out" >/dev/null
  for ((r = 0; r < runs; r++)); do
    ta+="$(gl_time "$a" "$in" "$out") "
    tb+="$(gl_time "$b" "$in" "$out") "
  done
  echo "$(tr ' ' '\n' <<<"$ta" | sed '/^$/d' | median) $(tr ' ' '\n' <<<"$tb" | sed '/^$/d' | median)"
}
printf "\nGL nodes (-g): median wall time (ms) and peak memory (KB) against -x\n"
printf "%-22s %9s %9s %7s %10s %10s %7s %10s %10s %7s\n" "map" "-x ms" "-g ms" "g/x" "1-core -x" "1-core -g" "g/x" "-x KB" "-g KB" "g/x"
gl_maps=()
"$mapgen" --linedefs 20000 --seed 1 "$tmp/in/gl-synth-20000.wad" >/dev/null 2>&1 && gl_maps+=("$tmp/in/gl-synth-20000.wad")
f2=""
for d in /usr/share/games/doom /usr/share/doom; do [[ -f $d/freedoom2.wad ]] && f2=$d/freedoom2.wad && break; done
if [[ -n $f2 ]]; then
  for m in MAP01 MAP11 MAP20; do
    "$extract" "$f2" "$m" "$tmp/in/gl-$m.wad" >/dev/null 2>&1 && gl_maps+=("$tmp/in/gl-$m.wad")
  done
fi
"$mapgen" --linedefs 45000 --seed 1 "$tmp/in/gl-big.wad" >/dev/null 2>&1 && gl_maps+=("$tmp/in/gl-big.wad")
for in in "${gl_maps[@]}"; do
  read -r x g <<<"$(gl_pair x g "$in" "$tmp/out/gl.wad")"
  x1=- g1=-
  if ((have_taskset)); then read -r x1 g1 <<<"$(gl_pair x1 g1 "$in" "$tmp/out/gl.wad")"; fi
  # Peak memory: the median of three runs each (threads' timing moves it).
  xk=$(for r in 1 2 3; do peak_kb "$tarven" -q -x "$in" "$tmp/out/gl.wad"; done | median)
  gk=$(for r in 1 2 3; do peak_kb "$tarven" -q -g "$in" "$tmp/out/gl.wad"; done | median)
  awk -v n="$(basename "$in" .wad)" -v x="$x" -v g="$g" -v x1="$x1" -v g1="$g1" -v xk="$xk" -v gk="$gk" '
    function r(a, b) { return (a == "-" || b == "-" || a == "FAIL" || b == "FAIL" || a == 0) ? "-" : sprintf("%.2f", b / a) }
    BEGIN { printf "%-22s %9s %9s %7s %10s %10s %7s %10s %10s %7s\n", n, x, g, r(x, g), x1, g1, r(x1, g1), xk, gk, r(xk, gk) }'
done
echo "goals: -g at most 1.20 x the time of the build without it on all cores; peak memory at most 1.3 x"
if [[ -n $f2 ]]; then
  gl_tools=(all)
  ((have_taskset)) && gl_tools+=(all1)
  ((have_zdbsp)) && gl_tools+=(zdbsp)
  ((have_zdbsp && have_taskset)) && gl_tools+=(zdbsp1)
  declare -A glw=()
  for tool in "${gl_tools[@]}"; do glw[$tool]=$(gl_median "$tool" "$f2" "$tmp/out/gl-whole-$tool.wad"); done
  printf "\n%-14s %14s %16s %10s %16s %10s %14s\n" "wad" "--all -g ms" "1-core --all -g" "zdbsp -gX" "1-core zdbsp -gX" "all/zdbsp" "1-core/1-core"
  awk -v a="${glw[all]:-}" -v o="${glw[all1]:-}" -v z="${glw[zdbsp]:-}" -v z1="${glw[zdbsp1]:-}" '
    function ms(x) { return x == "" ? "-" : (x == "FAIL" ? "FAIL" : sprintf("%.1f", x)) }
    function ratio(x, y) { return (x == "" || y == "" || x == "FAIL" || y == "FAIL" || y == 0) ? "-" : sprintf("%.2f", x / y) }
    BEGIN { printf "%-14s %14s %16s %10s %16s %10s %14s\n", "freedoom2", ms(a), ms(o), ms(z), ms(z1), ratio(a, z), ratio(o, z1) }'
  echo "goals: tarven --all -g at most 0.5 x zdbsp -g -X on all cores, at most 0.7 x on one core"
fi

exit 0
