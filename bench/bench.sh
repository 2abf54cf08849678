#!/usr/bin/env bash
# Times quivant on generated White Pages databases against the physical limit
# of the job: a durable copy of the same file (cp, then sync of the copy).
#
# For each database: RUNS timed runs without switches, RUNS with /H /L /X,
# each on a fresh copy of the database made (and synced) before the timer
# starts, and RUNS timed durable copies. Prints the medians, the ratios, the
# 4M/1M time ratio and the peak anonymous memory of a run.
#
# Environment: BUILD (build directory, default build), RUNS (default 5),
# SMALL and LARGE (record counts, default 1000000 and 4000000), SEED.
# Needs only Debian packages: bash, coreutils, gawk or mawk, cmake and a C++
# compiler. Memory is sampled from /proc/PID/status during every timed run.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
SMALL=${SMALL:-1000000}
LARGE=${LARGE:-4000000}
SEED=${SEED:-1993}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target quivant wpgen >/dev/null
QUIVANT=$(cd "$BUILD" && pwd)/quivant
WPGEN=$(cd "$BUILD" && pwd)/wpgen

SCRATCH=$BUILD/bench
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/db"
SCRATCH=$(cd "$SCRATCH" && pwd)
LOG=$SCRATCH/times.log
: >"$LOG"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
max() { echo $(($1 > $2 ? $1 : $2)); }

# Gives a fresh work directory holding a synced copy of database $1.
fresh_copy() {
  rm -rf "$SCRATCH/work"
  mkdir "$SCRATCH/work"
  cp "$1" "$SCRATCH/work/WP.SYS"
  sync "$SCRATCH/work/WP.SYS"
}

# Samples /proc/$1/status every 5 ms until the process ends; writes the
# highest RssAnon and the last VmHWM (the kernel's peak RSS, which getrusage
# reports as ru_maxrss), in KB, to $2.
sample_memory() {
  local pid=$1 peak=0 hwm=0 key value unit state
  while :; do
    state=
    if ! { while read -r key value unit; do
          case $key in
            State:) state=$value ;;
            VmHWM:) hwm=$value ;;
            RssAnon:) if [ "$value" -gt "$peak" ]; then peak=$value; fi ;;
          esac
        done <"/proc/$pid/status"; } 2>/dev/null; then
      break
    fi
    if [ -z "$state" ] || [ "$state" = Z ]; then break; fi
    sleep 0.005
  done
  echo "$peak $hwm" >"$2"
}

# One timed run of quivant with switches $2.. on a fresh copy of $1; prints
# the seconds and leaves "peak-RssAnon VmHWM" in $SCRATCH/memory. The copy is
# made and synced before the timer starts.
timed_run() {
  local db=$1
  shift
  fresh_copy "$db"
  local t0 t1 pid sampler rc=0
  t0=$(now)
  (cd "$SCRATCH/work" && exec "$QUIVANT" "$@" WP.SYS >console.txt) &
  pid=$!
  sample_memory "$pid" "$SCRATCH/memory" &
  sampler=$!
  wait "$pid" || rc=$?
  t1=$(now)
  wait "$sampler"
  if [ "$rc" -ne 0 ]; then
    echo "quivant $* failed with exit code $rc on $db" >&2
    tail -5 "$SCRATCH/work/console.txt" >&2
    exit 1
  fi
  elapsed "$t0" "$t1"
}

# One timed durable copy of $1; prints the seconds.
timed_copy() {
  rm -f "$SCRATCH/copy.sys"
  local t0 t1
  t0=$(now)
  cp "$1" "$SCRATCH/copy.sys"
  sync "$SCRATCH/copy.sys"
  t1=$(now)
  rm -f "$SCRATCH/copy.sys"
  elapsed "$t0" "$t1"
}

# 1000000 -> 1M, 20000 -> 20k.
label() {
  if (($1 % 1000000 == 0)); then echo "$(($1 / 1000000))M"
  elif (($1 % 1000 == 0)); then echo "$(($1 / 1000))k"
  else echo "$1"; fi
}
S=$(label "$SMALL") L=$(label "$LARGE")
declare -A PLAIN SWITCHED COPY ANON HWM COUNT
NAMES=("random-$S" "sorted-$S" "reverse-$S" "random-$L")
for name in "${NAMES[@]:0:3}"; do COUNT[$name]=$SMALL; done
COUNT[random-$L]=$LARGE

echo "Generating databases in $SCRATCH/db"
for name in "${NAMES[@]}"; do
  order=${name%-*}
  "$WPGEN" --seed "$SEED" --order "$order" "${COUNT[$name]}" "$SCRATCH/db/$name.sys"
done

for name in "${NAMES[@]}"; do
  db=$SCRATCH/db/$name.sys
  plain=() switched=() copies=() anon_plain=0 anon_switched=0 hwm=0
  for ((i = 0; i < RUNS; ++i)); do
    plain+=("$(timed_run "$db")")
    read -r anon peak <"$SCRATCH/memory"
    anon_plain=$(max "$anon_plain" "$anon") hwm=$(max "$hwm" "$peak")
    switched+=("$(timed_run "$db" /H /L /X)")
    read -r anon peak <"$SCRATCH/memory"
    anon_switched=$(max "$anon_switched" "$anon") hwm=$(max "$hwm" "$peak")
    copies+=("$(timed_copy "$db")")
  done
  rm -rf "$SCRATCH/work"
  PLAIN[$name]=$(median "${plain[@]}")
  SWITCHED[$name]=$(median "${switched[@]}")
  COPY[$name]=$(median "${copies[@]}")
  ANON[$name]=$(max "$anon_plain" "$anon_switched")
  HWM[$name]=$hwm
  {
    echo "$name no switches: ${plain[*]}"
    echo "$name /H /L /X:    ${switched[*]}"
    echo "$name durable cp:  ${copies[*]}"
    echo "$name peak RssAnon KB: no switches $anon_plain, /H /L /X $anon_switched; VmHWM KB $hwm"
  } >>"$LOG"
  echo "  $name done"
done

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
bound_mb() { awk -v n="$1" 'BEGIN { printf "%.1f", (16 * n + 16 * 1048576) / 1048576 }'; }
row() { printf '%-11s %9s %8s %8s %8s %7s %9s %8s %9s %9s\n' "$@"; }

echo
echo "quivant benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)"
echo "scratch file system: $(df -T "$SCRATCH" | awk 'NR == 2 { print $2 " on " $1 }'); medians of $RUNS runs, seconds"
echo
row database records "no sw." "/H/L/X" "dur. cp" ratio "ratio HLX" "anon MB" "bound MB" "VmHWM MB"
for name in "${NAMES[@]}"; do
  row "$name" "${COUNT[$name]}" "${PLAIN[$name]}" "${SWITCHED[$name]}" "${COPY[$name]}" \
    "$(ratio "${PLAIN[$name]}" "${COPY[$name]}")" "$(ratio "${SWITCHED[$name]}" "${COPY[$name]}")" \
    "$(mb "${ANON[$name]}")" "$(bound_mb "${COUNT[$name]}")" "$(mb "${HWM[$name]}")"
done
echo
echo "$L/$S time ratio (random): no switches $(ratio "${PLAIN[random-$L]}" "${PLAIN[random-$S]}")," \
  "/H /L /X $(ratio "${SWITCHED[random-$L]}" "${SWITCHED[random-$S]}")"
echo "sorted/random $(ratio "${PLAIN[sorted-$S]}" "${PLAIN[random-$S]}"), reverse/random $(ratio "${PLAIN[reverse-$S]}" "${PLAIN[random-$S]}") without switches;" \
  "$(ratio "${SWITCHED[sorted-$S]}" "${SWITCHED[random-$S]}") and $(ratio "${SWITCHED[reverse-$S]}" "${SWITCHED[random-$S]}") with /H /L /X"
echo "ratio = run / durable copy (cp, then sync of the copy) of the same file."
echo "anon MB = highest RssAnon sampled from /proc/PID/status every 5 ms during the timed runs;"
echo "bound = 16 bytes per record + 16 MB; VmHWM = the kernel's peak RSS of a run (what getrusage reports)."
echo "Every run's times: $LOG"
