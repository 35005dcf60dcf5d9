#!/usr/bin/env bash
# Times desctree on generated descriptor files, interleaved round by round with
#   the floor: reading the input (cat FILE > /dev/null) and writing the same table
#              through 128-byte writes (dd ibs=1M obs=128),
#   the limit: one process that reads the input in 256 KiB reads and writes the same
#              table in 128-byte writes, parsing nothing (bench/single_process_limit.cpp),
#   awk:       bench/desctree.awk under mawk, which makes the same table;
# then its peak resident memory, an empty descriptor file against the limit, and its cost
# per byte on a file that fills the tables, on one with 4 x longer notes and on one with a
# 256 MiB line; last, the Google Benchmark figures for the scan and the writer in memory.
#   bench/run_benchmarks.sh [ROUNDS]      (default 11 rounds)
set -euo pipefail
export LC_ALL=C  # bytes, not characters, for awk; a '.' in $EPOCHREALTIME
cd "$(dirname "$0")/.."
repo=$PWD
rounds=${1:-11}

missing=()
command -v mawk >/dev/null || missing+=(mawk)
/usr/bin/time -v true >/dev/null 2>&1 || missing+=(time)
if command -v dpkg-query >/dev/null &&
   ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  missing+=(libbenchmark-dev)
fi
if ((${#missing[@]})); then
  echo "run_benchmarks: please install: ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
fi

build_log=$(mktemp)
if ! { cmake --preset bench && cmake --build --preset bench; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  exit 1
fi
rm -f "$build_log"
build=$repo/build/bench
program=$build/app/desctree
limit=$build/bench/single_process_limit
input=$build/drive_c/tesk/mesh/d2004.bin  # the fixed path c:\tesk\mesh\d2004.bin
data=$build/bench_data
mkdir -p "$data" "$(dirname "$input")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

generate() {  # NAME OPTION...
  local name=$1
  shift
  printf '%-10s ' "$name"
  "$build/bench/make_descriptor_file" "$@" "$data/$name.bin"
}

echo "== Machine"
echo "  date      $(date)"
echo "  CPU       $(nproc) x $(mawk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "  memory    $(mawk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "  load      $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min; other work on the machine skews the times)"
echo
echo "== Inputs (generated, fixed seed)"
generate full
generate capacity --records 25000 --tree-numbers 50000
generate notes4 --note-scale 4
generate line256M --long-line-bytes $((256 << 20))
: >"$data/empty.bin"

# The program reads only its fixed path: put the file under test there.
use_input() { ln -f "$data/$1.bin" "$input"; }

# Each writes a new file: the outputs of the run before are removed first, untimed.
run_program() { "$program" </dev/null >program.out; }
run_awk() { mawk -f "$repo/bench/desctree.awk" "$input" >awk.txt; }
run_floor() {
  cat "$input" >/dev/null
  dd status=none ibs=1M obs=128 if=table.txt of=floor.txt
}
run_limit() { "$limit" "$input" table.txt limit.txt </dev/null >limit.out; }

# Times one run of `run_NAME`, in microseconds, appended to the array NAME_times.
declare -a program_times floor_times limit_times awk_times
time_run() {
  local name=$1 start end
  rm -f desctree.txt awk.txt floor.txt limit.txt
  start=$EPOCHREALTIME
  "run_$name"
  end=$EPOCHREALTIME
  eval "${name}_times+=($(( ${end/./} - ${start/./} )))"
}

median_of() { sort -g | mawk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { mawk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
summary() {  # LABEL TIMES...: median, min and max in milliseconds
  local label=$1 median
  shift
  median=$(printf '%s\n' "$@" | median_of)
  printf '  %-8s median %8s ms   min %8s   max %8s\n' "$label" "$(ms "$median")" \
    "$(ms "$(printf '%s\n' "$@" | sort -g | head -1)")" "$(ms "$(printf '%s\n' "$@" | sort -g | tail -1)")"
}
pair_ratio() {  # the median of a[i] / b[i], for the arrays named A and B
  local -n a=$1 b=$2
  local i
  for i in "${!a[@]}"; do mawk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { print x / y }'; done |
    median_of | mawk '{ printf "%.2f", $1 }'
}
peak_rss_kib() {
  rm -f desctree.txt
  /usr/bin/time -v "$program" </dev/null 2>&1 >program.out | mawk -F': ' '/Maximum resident set size/ { print $2 }'
}
size_of() { stat -c %s "$1"; }

# Runs the rounds on one input, with or without awk (WITH_AWK 1 or 0); fills the *_times.
measure() {  # NAME WITH_AWK
  use_input "$1"
  with_awk=$2
  program_times=() floor_times=() limit_times=() awk_times=()
  time_run program  # a first round untimed, to warm the caches
  cp desctree.txt table.txt
  time_run floor
  time_run limit
  time_awk
  program_times=() floor_times=() limit_times=() awk_times=()
  local round
  for ((round = 0; round < rounds; round++)); do
    # The order turns each round, so that none of them always runs on a warmer cache.
    case $((round % 4)) in
      0) time_run program; time_run floor; time_run limit; time_awk ;;
      1) time_run floor; time_run limit; time_awk; time_run program ;;
      2) time_run limit; time_awk; time_run program; time_run floor ;;
      3) time_awk; time_run program; time_run floor; time_run limit ;;
    esac
  done
}
time_awk() { if ((with_awk)); then time_run awk; fi; }

echo
echo "== Same table: desctree and awk"
for name in full capacity notes4; do
  use_input "$name"
  run_program
  run_awk
  if ! cmp -s desctree.txt awk.txt; then
    echo "run_benchmarks: desctree and awk made different tables from $name.bin" >&2
    cmp desctree.txt awk.txt >&2 || true
    exit 1
  fi
  cp desctree.txt "$name.table"
  echo "  $name.bin: identical, $(size_of desctree.txt) bytes, $(wc -l <desctree.txt) lines"
done
use_input line256M
run_program
if ! cmp -s desctree.txt full.table; then
  echo "run_benchmarks: the 256 MiB line changed the table" >&2
  exit 1
fi
echo "  line256M.bin: the same table as full.bin"

echo
echo "== Full-size file, $rounds rounds"
measure full 1
summary desctree "${program_times[@]}"
summary floor "${floor_times[@]}"
summary limit "${limit_times[@]}"
summary awk "${awk_times[@]}"
full_program=$(printf '%s\n' "${program_times[@]}" | median_of)
full_bytes=$(size_of "$data/full.bin")
echo "  desctree / limit  $(pair_ratio program_times limit_times)   (median of pair ratios; target <= 1.15)"
echo "  desctree / floor  $(pair_ratio program_times floor_times)   (median of pair ratios; target <= 0.9)"
echo "  awk / desctree    $(pair_ratio awk_times program_times)   (median of pair ratios; target >= 3)"
full_rss=$(peak_rss_kib)
echo "  peak RSS          $(mawk -v k="$full_rss" 'BEGIN { printf "%.2f MiB", k / 1024 }')   (target <= 12 MiB)"

full_limit_ratio=$(pair_ratio program_times limit_times)
full_floor_ratio=$(pair_ratio program_times floor_times)

echo
echo "== Empty descriptor file, $rounds rounds"
measure empty 0
summary desctree "${program_times[@]}"
summary limit "${limit_times[@]}"
echo "  desctree / limit  $(pair_ratio program_times limit_times)   (median of pair ratios; target <= 1.5)"

echo
echo "== Cost per byte against the full-size file, $rounds rounds each"
printf '  %-9s %11s %12s %9s %10s %14s %14s %11s\n' input bytes "desctree ms" "ns/byte" "x full" \
  "desctree/limit" "desctree/floor" "peak RSS"
per_byte_row() {  # NAME BYTES MEDIAN_US LIMIT_RATIO FLOOR_RATIO RSS_KIB
  mawk -v n="$1" -v b="$2" -v us="$3" -v l="$4" -v r="$5" -v k="$6" -v fb="$full_bytes" -v fus="$full_program" 'BEGIN {
    printf "  %-9s %11d %12.2f %9.3f %10.2f %14.2f %14.2f %7.1f MiB\n", n, b, us / 1000, us * 1000 / b, (us / b) / (fus / fb), l, r, k / 1024 }'
}
per_byte_row full "$full_bytes" "$full_program" "$full_limit_ratio" "$full_floor_ratio" "$full_rss"
for name in capacity notes4 line256M; do
  measure "$name" 0
  per_byte_row "$name" "$(size_of "$data/$name.bin")" "$(printf '%s\n' "${program_times[@]}" | median_of)" \
    "$(pair_ratio program_times limit_times)" "$(pair_ratio program_times floor_times)" "$(peak_rss_kib)"
done
echo "  (target: x full <= 1.5)"

echo
echo "== Google Benchmark: the scan and the writer in memory"
"$build/bench/desctree_bench" --benchmark_min_time=0.5 2>/dev/null
