#!/usr/bin/env bash
# Side-by-side build times of tarven, zdbsp and glbsp.
#
# Builds every map of Debian's freedoom2.wad and freedoom1.wad (each map
# extracted into a one-map WAD first, so that every builder gets the same
# input) and a generated map of about 20,000 linedefs, RUNS times each with
# every builder in turn (after one untimed run of each), and prints the
# median wall time per map and in total with tarven's ratio to each peer;
# then the same for tarven held to one core; then tarven's peak memory per
# map against 10 x the map's size + 16 MB; then, in sections of their own,
# generated maps past the classic limits (extended nodes, shared blockmap
# lists) with tarven and zdbsp: median wall time and peak memory of each;
# and tarven --all on each whole Freedoom WAD against zdbsp on the same WAD.
# It reports; it never fails because of a time.
#
# Usage: bench/compare.sh [-r RUNS] [-b BUILD_DIR] [-c CORE] [-s LINEDEFS] [-m MAP_FILTER] [-L]
#   -r RUNS       runs per builder and map (default 5)
#   -b BUILD_DIR  where tarven, tarven-extract and tarven-mapgen are (default build)
#   -c CORES      the cores of the one-core runs (default 0; a list such as 0,1
#                 for two), where zdbsp is also run held to the same cores
#   -s LINEDEFS   size of the generated map (default 20000; 0 leaves it out)
#   -m REGEX      only maps whose name (e.g. freedoom2-MAP12) matches
#   -L            leave out the maps past the classic limits (-m NONE -r 3: only those)
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
build="$root/build"
core=0
synth=20000
filter=.
limits=1
while getopts "r:b:c:s:m:Lh" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    c) core=$OPTARG ;;
    s) synth=$OPTARG ;;
    m) filter=$OPTARG ;;
    L) limits=0 ;;
    h) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
case $runs in '' | *[!0-9]* | 0) echo "compare.sh: RUNS must be a positive number" >&2; exit 2 ;; esac

tarven=$build/tarven
extract=$build/tarven-extract
mapgen=$build/tarven-mapgen
for b in "$tarven" "$extract" "$mapgen"; do
  if [[ ! -x $b ]]; then
    echo "compare.sh: $b not found; build first: cmake -S . -B build && cmake --build build -j8" >&2
    exit 2
  fi
done

# The peers serve as the yardstick only. Missing ones are installed from
# Debian when we may, else left out of the table.
missing=()
for p in zdbsp glbsp; do command -v $p >/dev/null || missing+=("$p"); done
if ((${#missing[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]} from Debian ..."
    apt-get install -y -q "${missing[@]}" >/dev/null 2>&1 || true
  else
    echo "note: ${missing[*]} not installed (sudo apt-get install ${missing[*]}); left out"
  fi
fi
have_zdbsp=0 have_glbsp=0
command -v zdbsp >/dev/null && have_zdbsp=1
command -v glbsp >/dev/null && have_glbsp=1
have_time=0
if [[ -x /usr/bin/time ]] && /usr/bin/time -v true >/dev/null 2>&1; then
  have_time=1
fi
have_taskset=0
command -v taskset >/dev/null && have_taskset=1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarven-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out"

# Maps, in table order, with the group each belongs to.
maps=()
groups=()
for wad in freedoom2 freedoom1; do
  src=""
  for d in /usr/share/games/doom /usr/share/doom; do [[ -f $d/$wad.wad ]] && src=$d/$wad.wad && break; done
  if [[ -z $src ]]; then
    echo "note: $wad.wad not found (apt-get install freedoom); left out"
    continue
  fi
  for m in $("$extract" "$src" --list); do
    name=$wad-$m
    [[ $name =~ $filter ]] || continue
    "$extract" "$src" "$m" "$tmp/in/$name.wad" || continue
    maps+=("$name")
    groups+=("$wad")
  done
done
if ((synth > 0)); then
  name=synth-$synth
  if [[ $name =~ $filter ]]; then
    "$mapgen" --linedefs "$synth" --seed 1 "$tmp/in/$name.wad" >/dev/null
    maps+=("$name")
    groups+=("synthetic")
  fi
fi
if ((${#maps[@]} == 0 && !limits)); then
  echo "compare.sh: no maps to build" >&2
  exit 2
fi

# Size in bytes of the named lump of a WAD (the first entry of that name).
lump_size() {
  local file=$1 want=$2 count dir i name
  read -r count dir < <(od -An -t d4 -j 4 -N 8 "$file")
  for ((i = 0; i < count; i++)); do
    name=$(dd if="$file" bs=1 skip=$((dir + 16 * i + 8)) count=8 2>/dev/null | tr -d '\0')
    if [[ $name == "$want" ]]; then
      od -An -t d4 -j $((dir + 16 * i + 4)) -N 4 "$file" | tr -d ' '
      return
    fi
  done
  echo 0
}

# Wall time of one command in milliseconds (microsecond clock, no fork
# inside the measured interval), or FAIL when it does not succeed.
time_ms() {
  local t0 t1 status
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  status=$?
  t1=$EPOCHREALTIME
  if ((status != 0)); then
    echo FAIL
    return
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1000 }'
}

tools=(tarven)
((have_zdbsp)) && tools+=(zdbsp)
((have_glbsp)) && tools+=(glbsp)
((have_taskset)) && tools+=(tarven1)
# zdbsp runs on one thread: held to the same cores as tarven1 it meets the
# same vCPUs, which on a shared host differ in speed by up to half.
((have_taskset && have_zdbsp)) && tools+=(zdbsp1)

run_tool() {
  local tool=$1 in=$2 out=$3
  case $tool in
    tarven) time_ms "$tarven" "$in" "$out" ;;
    tarven1) time_ms taskset -c "$core" "$tarven" "$in" "$out" ;;
    zdbsp) time_ms zdbsp -R -q -t -o "$out" "$in" ;;
    zdbsp1) time_ms taskset -c "$core" zdbsp -R -q -t -o "$out" "$in" ;;
    glbsp) time_ms glbsp -n -xu -xp -q "$in" -o "$out" ;;
  esac
}

echo "TARVEN build-time comparison, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc --all) cores, this process may use $(nproc); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "load before: $(uptime | sed 's/.*load average/load average/')"
echo "runs per builder and map: $runs (median reported); one-core runs on core $core"
((have_zdbsp)) && echo "zdbsp: $(zdbsp -V 2>&1 | head -1), run as: zdbsp -R -q -t -o OUT IN"
((have_glbsp)) && echo "glbsp: $(glbsp 2>&1 | grep -m1 -o 'Node Builder [0-9.]*'), run as: glbsp -n -xu -xp -q IN -o OUT"
echo "maps: ${#maps[@]}; measuring ..."
# With no map chosen (-m matching none) only the maps past the limits are built.
if ((${#maps[@]} > 0)); then

times=$tmp/times.txt
: >"$times"
for i in "${!maps[@]}"; do
  name=${maps[$i]}
  in=$tmp/in/$name.wad
  # One untimed run of each builder first, so that every timed run finds
  # the programs and the map in the page cache.
  for tool in "${tools[@]}"; do run_tool "$tool" "$in" "$tmp/out/$tool.wad" >/dev/null; done
  for ((r = 1; r <= runs; r++)); do
    # Every builder in turn within a run, so that a change of load hits all alike.
    for tool in "${tools[@]}"; do
      echo "$name $tool $(run_tool "$tool" "$in" "$tmp/out/$tool.wad")" >>"$times"
    done
  done
done
echo "load after:  $(uptime | sed 's/.*load average/load average/')"

# Per map: group, linedefs, input bytes, peak RSS of one tarven run.
info=$tmp/info.txt
: >"$info"
for i in "${!maps[@]}"; do
  name=${maps[$i]}
  in=$tmp/in/$name.wad
  linedefs=$(($(lump_size "$in" LINEDEFS) / 14))
  bytes=$(stat -c %s "$in")
  rss=-
  if ((have_time)); then
    rss=$(/usr/bin/time -v "$tarven" "$in" "$tmp/out/rss.wad" 2>&1 >/dev/null |
      awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    [[ -n $rss ]] || rss=-
  fi
  echo "$name ${groups[$i]} $linedefs $bytes $rss" >>"$info"
done

# Medians: sort each (map, tool) group numerically, then take the middle.
medians=$tmp/medians.txt
sort -k1,1 -k2,2 -k3,3g "$times" | awk '
  function flush() {
    if (n == 0) return
    if (fail) m = "FAIL"
    else if (n % 2) m = v[(n + 1) / 2]
    else m = (v[n / 2] + v[n / 2 + 1]) / 2
    print key, m
  }
  { k = $1 " " $2
    if (k != key) { flush(); key = k; n = 0; fail = 0 }
    if ($3 == "FAIL") fail = 1; else v[++n] = $3 }
  END { flush() }' >"$medians"

awk -v have_z="$have_zdbsp" -v have_g="$have_glbsp" -v have_1="$have_taskset" -v have_z1="$((have_taskset && have_zdbsp))" '
  FILENAME == ARGV[1] { med[$1, $2] = $3; next }
  { order[++count] = $1; group[$1] = $2; lines[$1] = $3; bytes[$1] = $4; rss[$1] = $5 }
  function ms(x) { return x == "" ? "-" : (x == "FAIL" ? "FAIL" : sprintf("%.1f", x)) }
  function ratio(a, b) { return (a == "" || b == "" || a == "FAIL" || b == "FAIL" || b == 0) ? "-" : sprintf("%.2f", a / b) }
  function add(g, tool, x) { if (x == "" || x == "FAIL") bad[g, tool] = 1; else sum[g, tool] += x }
  function table(title, t) {
    pinned = t == "tarven1" && have_z1
    printf "\n%s\n", title
    printf "%-17s %8s %10s %10s %10s %9s %9s", "map", "linedefs", t == "tarven" ? "tarven ms" : "1-core ms", "zdbsp ms", "glbsp ms", "/zdbsp", "/glbsp"
    if (pinned) printf " %10s %9s", "zdbsp@c ms", "/zdbsp@c"
    printf "\n"
    last = ""
    for (i = 1; i <= count; i++) {
      m = order[i]; g = group[m]
      if (last != "" && g != last) subtotal(last, t)
      last = g
      a = med[m, t]; z = med[m, "zdbsp"]; b = med[m, "glbsp"]
      printf "%-17s %8d %10s %10s %10s %9s %9s", m, lines[m], ms(a), ms(z), ms(b), ratio(a, z), ratio(a, b)
      if (pinned) printf " %10s %9s", ms(med[m, "zdbsp1"]), ratio(a, med[m, "zdbsp1"])
      printf "\n"
    }
    subtotal(last, t)
    printf "%-17s %8s %10s %10s %10s %9s %9s", "TOTAL", "", ms(total(t)), ms(total("zdbsp")), ms(total("glbsp")), ratio(total(t), total("zdbsp")), ratio(total(t), total("glbsp"))
    if (pinned) printf " %10s %9s", ms(total("zdbsp1")), ratio(total(t), total("zdbsp1"))
    printf "\n"
  }
  function gsum(g, tool) {
    if ((g, tool) in bad) return "FAIL"
    return ((g, tool) in sum) ? sum[g, tool] : ""
  }
  function total(tool,   g, s, any) {
    s = 0; any = 0
    for (g in seen) { x = gsum(g, tool); if (x == "FAIL") return "FAIL"; if (x != "") { s += x; any = 1 } }
    return any ? s : ""
  }
  function subtotal(g, t) {
    printf "%-17s %8s %10s %10s %10s %9s %9s", "  total " g, "", ms(gsum(g, t)), ms(gsum(g, "zdbsp")), ms(gsum(g, "glbsp")), ratio(gsum(g, t), gsum(g, "zdbsp")), ratio(gsum(g, t), gsum(g, "glbsp"))
    if (pinned) printf " %10s %9s", ms(gsum(g, "zdbsp1")), ratio(gsum(g, t), gsum(g, "zdbsp1"))
    printf "\n"
  }
  END {
    ntools = split("tarven zdbsp glbsp tarven1 zdbsp1", toolList, " ")
    for (i = 1; i <= count; i++) {
      m = order[i]; seen[group[m]] = 1
      for (k = 1; k <= ntools; k++) add(group[m], toolList[k], med[m, toolList[k]])
    }
    table("All cores: median wall time per map (ms); /zdbsp and /glbsp are tarven divided by the peer", "tarven")
    if (have_1) table("tarven held to the cores of -c (taskset): median wall time per map (ms); zdbsp@c is zdbsp held to the same cores", "tarven1")
    printf "\nPeak memory of tarven (one run per map), limit = 10 x input size + 16 MB\n"
    printf "%-17s %10s %10s %10s %6s\n", "map", "input KB", "peak KB", "limit KB", ""
    over = 0; worst = 0
    for (i = 1; i <= count; i++) {
      m = order[i]; limit = int((10 * bytes[m] + 16 * 1048576) / 1024)
      verdict = rss[m] == "-" ? "-" : (rss[m] + 0 <= limit ? "ok" : "OVER")
      if (verdict == "OVER") over++
      if (rss[m] != "-" && rss[m] / limit > worst) { worst = rss[m] / limit; worstMap = m }
      printf "%-17s %10d %10s %10d %6s\n", m, bytes[m] / 1024, rss[m], limit, verdict
    }
    if (worst > 0) printf "maps over the limit: %d; highest peak/limit: %.2f (%s)\n", over, worst, worstMap
  }' "$medians" "$info"

fi

# Maps past the classic limits: each built by tarven (extended nodes,
# shared or empty blockmap as needed) and by zdbsp; median wall time of RUNS
# runs after one untimed run, and the peak memory of one run of each.
limit_maps=(
  "first-seg|--linedefs 45000"
  "nodes|--linedefs 50000 --room-scale 2 --pillars 4"
  "vertices|--linedefs 63500 --room-scale 6 --pillars 8 --jitter 3"
  "blockmap|--linedefs 8000 --room-scale 8"
)
peak_kb() {
  if ((have_time)); then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  else
    echo -
  fi
}
median_ms() {
  local i
  for ((i = 0; i < runs; i++)); do "$@"; echo; done | sort -g | awk '
    { v[++n] = $1 } $1 == "FAIL" { fail = 1 }
    END { if (fail || n == 0) print "FAIL"; else if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
if ((limits)); then
  echo
  echo "Maps past the classic limits (tarven-mapgen): median wall time of $runs runs (ms) and peak memory (KB)"
  echo "(1-core: tarven and zdbsp held to the cores of -c; KB: peak memory of one run)"
  printf "%-10s %8s %9s %10s %10s %9s %10s %10s %9s %10s %10s %10s  %s\n" "map" "linedefs" "vertices" "tarven ms" "zdbsp ms" "/zdbsp" \
    "1-core ms" "zdbsp@c ms" "/zdbsp@c" "tarven KB" "1-core KB" "zdbsp KB" "tarven wrote"
  for entry in "${limit_maps[@]}"; do
    label=${entry%%|*}
    args=${entry#*|}
    in=$tmp/in/limit-$label.wad
    # shellcheck disable=SC2086
    info_line=$("$mapgen" $args --seed 1 "$in")
    verts=$(sed -n 's/.* \([0-9]*\) vertices.*/\1/p' <<<"$info_line")
    lines=$(($(lump_size "$in" LINEDEFS) / 14))
    wrote=$("$tarven" "$in" "$tmp/out/limit.wad" | tr -d '\b' | grep -aoE '(Extended nodes|Blockmap [a-z]+ [a-z]+)' | sed 's/Extended nodes/XNOD/' | paste -sd, -)
    [[ -n $wrote ]] || wrote=classic
    run_tool zdbsp "$in" "$tmp/out/limit-z.wad" >/dev/null
    t=$(median_ms run_tool tarven "$in" "$tmp/out/limit.wad")
    z=-
    ((have_zdbsp)) && z=$(median_ms run_tool zdbsp "$in" "$tmp/out/limit-z.wad")
    tk=$(peak_kb "$tarven" "$in" "$tmp/out/limit.wad")
    zk=-
    ((have_zdbsp)) && zk=$(peak_kb zdbsp -R -q -t -o "$tmp/out/limit-z.wad" "$in")
    t1=- z1=- tk1=-
    if ((have_taskset)); then
      t1=$(median_ms run_tool tarven1 "$in" "$tmp/out/limit.wad")
      ((have_zdbsp)) && z1=$(median_ms run_tool zdbsp1 "$in" "$tmp/out/limit-z.wad")
      tk1=$(peak_kb taskset -c "$core" "$tarven" "$in" "$tmp/out/limit.wad")
    fi
    quotient() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "FAIL" || b == "FAIL" || a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
    printf "%-10s %8d %9s %10s %10s %9s %10s %10s %9s %10s %10s %10s  %s\n" "$label" "$lines" "$verts" "$t" "$z" "$(quotient "$t" "$z")" \
      "$t1" "$z1" "$(quotient "$t1" "$z1")" "$tk" "$tk1" "$zk" "$wrote"
  done
fi

if ((!have_time)); then
  echo "note: peak memory needs GNU time (/usr/bin/time): apt-get install time"
fi

# Whole WADs: tarven --all against zdbsp on the whole of each Freedoom WAD
# (every map, one process each), on all cores and with tarven held to one.
median() { sort -g | awk '{ v[++n] = $1 } END { if (n == 0) print "FAIL"; else if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
whole_tools=(all)
((have_taskset)) && whole_tools+=(all1)
((have_zdbsp)) && whole_tools+=(zdbsp)
run_whole() {
  local tool=$1 in=$2 out=$3
  case $tool in
    all) time_ms "$tarven" -q --all "$in" "$out" ;;
    all1) time_ms taskset -c "$core" "$tarven" -q --all "$in" "$out" ;;
    zdbsp) time_ms zdbsp -R -q -t -o "$out" "$in" ;;
    zdbsp1) time_ms taskset -c "$core" zdbsp -R -q -t -o "$out" "$in" ;;
  esac
}
printf "\nWhole WADs: median wall time (ms) of tarven --all and of zdbsp -R -q -t on the whole WAD\n"
printf "%-14s %12s %14s %10s %12s %14s\n" "wad" "tarven --all" "1-core --all" "zdbsp" "all/zdbsp" "1-core/zdbsp"
for wad in freedoom2 freedoom1; do
  src=""
  for d in /usr/share/games/doom /usr/share/doom; do [[ -f $d/$wad.wad ]] && src=$d/$wad.wad && break; done
  [[ -n $src ]] || continue
  : >"$tmp/whole.txt"
  for tool in "${whole_tools[@]}"; do run_whole "$tool" "$src" "$tmp/out/whole-$tool.wad" >/dev/null; done
  for ((r = 1; r <= runs; r++)); do
    for tool in "${whole_tools[@]}"; do
      echo "$tool $(run_whole "$tool" "$src" "$tmp/out/whole-$tool.wad")" >>"$tmp/whole.txt"
    done
  done
  declare -A whole=()
  for tool in "${whole_tools[@]}"; do
    if grep -q "^$tool FAIL" "$tmp/whole.txt"; then
      whole[$tool]=FAIL
    else
      whole[$tool]=$(awk -v t="$tool" '$1 == t { print $2 }' "$tmp/whole.txt" | median)
    fi
  done
  awk -v w="$wad" -v a="${whole[all]:-}" -v o="${whole[all1]:-}" -v z="${whole[zdbsp]:-}" '
    function ms(x) { return x == "" ? "-" : (x == "FAIL" ? "FAIL" : sprintf("%.1f", x)) }
    function ratio(x, y) { return (x == "" || y == "" || x == "FAIL" || y == "FAIL" || y == 0) ? "-" : sprintf("%.2f", x / y) }
    BEGIN { printf "%-14s %12s %14s %10s %12s %14s\n", w, ms(a), ms(o), ms(z), ratio(a, z), ratio(o, z) }'
  unset whole
done
echo "goals: tarven --all at most 0.25 x zdbsp on all cores, at most 1.0 x on one core"

# GL nodes (-g): a section of its own, also run alone.
"$root/bench/gl_compare.sh" -r "$runs" -b "$build" -c "$core"
# REJECT from sight lines: freedoom2 whole, and a generated map of about
# 5,600 sectors, one timed run each on all cores.
echo
echo "REJECT from sight lines (--reject build), all cores"
f2=/usr/share/games/doom/freedoom2.wad
if [[ -f $f2 ]]; then
  echo "freedoom2 --all: $(time_ms "$tarven" -q --all --reject build "$f2" "$tmp/out/reject-all.wad") ms" \
    "(without: $(time_ms "$tarven" -q --all "$f2" "$tmp/out/zero-all.wad") ms)"
fi
"$mapgen" --linedefs 46000 --pillars 1 --seed 1 "$tmp/in/reject-5600.wad" >/dev/null
sectors=$(($(lump_size "$tmp/in/reject-5600.wad" SECTORS) / 26))
echo "generated, $sectors sectors:" \
  "$(time_ms "$tarven" -q --reject build "$tmp/in/reject-5600.wad" "$tmp/out/reject-5600.wad") ms"
if ((have_time)); then
  echo "peak memory: freedoom2 --all $(peak_kb "$tarven" -q --all --reject build "$f2" "$tmp/out/reject-all.wad") KB," \
    "generated $(peak_kb "$tarven" -q --reject build "$tmp/in/reject-5600.wad" "$tmp/out/reject-5600.wad") KB" \
    "(its table: $(((sectors * sectors + 7) / 8 / 1024)) KB)"
fi
echo "goals: freedoom2 --all at most 2 s, the generated map at most 10 s"

exit 0
