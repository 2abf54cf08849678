#!/usr/bin/env bash
# Times quivant on generated White Pages databases against the physical limit
# of the job: a durable copy of the same file (cp, then sync of the copy).
#
# For each database and each thread setting of THREADS: RUNS timed runs
# without switches and RUNS with /H /L /X, each on a fresh copy of the
# database made (and synced) before the timer starts; and RUNS timed durable
# copies. Prints the medians, the ratios, the 4M/1M time ratio and the peak
# anonymous memory of a run. Then one more run per database and thread
# setting, without switches, whose console lines are stamped as they arrive
# (bench/timeline.cpp) gives the time of each phase; it is kept apart from
# the timed runs so that the pipe cannot weigh on them. Last, the 1M random
# database on two cores (taskset -c 0,1), if taskset is there.
#
# Environment: BUILD (build directory, default build), RUNS (default 3),
# SMALL and LARGE (record counts, default 1000000 and 4000000; LARGE=0 leaves
# the larger database out), SEED, THREADS (default "1 all": the values given
# to QUIVANT_THREADS, "all" leaving it unset so that the program takes every
# CPU it may run on).
# Needs only Debian packages: bash, coreutils, util-linux (taskset, optional),
# gawk or mawk, cmake and a C++ compiler. Memory is sampled from
# /proc/PID/status during every timed run.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
RUNS=${RUNS:-3}
SMALL=${SMALL:-1000000}
LARGE=${LARGE:-4000000}
SEED=${SEED:-1993}
THREADS=${THREADS:-1 all}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a THREAD_LIST <<<"$THREADS"
for t in "${THREAD_LIST[@]}"; do
  if [ "$t" != all ] && ! [[ $t =~ ^[1-9][0-9]*$ ]]; then
    echo "THREADS: \"$t\" is neither a whole number >= 1 nor all" >&2
    exit 2
  fi
done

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

# The line stamper, built with the compiler the build directory uses.
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
TIMELINE=$SCRATCH/timeline
"${CXX:-c++}" -std=c++20 -O2 -o "$TIMELINE" bench/timeline.cpp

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

# Starts quivant with the thread setting $1 (a number, or all for none),
# through the commands of RUNNER (e.g. taskset), in the work directory, with
# switches $2.. and the console in console.txt. Meant for a subshell.
exec_quivant() {
  local threads=$1
  shift
  if [ "$threads" = all ]; then unset QUIVANT_THREADS; else export QUIVANT_THREADS=$threads; fi
  cd "$SCRATCH/work"
  exec ${RUNNER[@]+"${RUNNER[@]}"} "$QUIVANT" "$@" WP.SYS >console.txt
}
RUNNER=()

# One timed run of quivant with thread setting $2 and switches $3.. on a
# fresh copy of $1; prints the seconds and leaves "peak-RssAnon VmHWM" in
# $SCRATCH/memory. The copy is made and synced before the timer starts.
timed_run() {
  local db=$1
  shift
  fresh_copy "$db"
  local t0 t1 pid sampler rc=0
  t0=$(now)
  (exec_quivant "$@") &
  pid=$!
  sample_memory "$pid" "$SCRATCH/memory" &
  sampler=$!
  wait "$pid" || rc=$?
  t1=$(now)
  wait "$sampler"
  if [ "$rc" -ne 0 ]; then
    echo "quivant ${*:2} (threads $1) failed with exit code $rc on $db" >&2
    tail -5 "$SCRATCH/work/console.txt" >&2
    exit 1
  fi
  elapsed "$t0" "$t1"
}

# One run without switches on a fresh copy of $1 with thread setting $2,
# its console stamped line by line. Prints the phases in seconds: start-up
# (to "Creating index to database."), build (to "Checking the HomeBBS
# fields:"), the home BBS check and the transfer, which run as one walk (to
# the end of the last line before "Renaming files.": the transfer's last
# progress line; the transfer's lines are held back until the check's row
# is closed, so the line between them says nothing of the time),
# closing and syncs (to "Renaming files."), renames (to "Done.") and the
# whole run (to the program's end).
phase_run() {
  fresh_copy "$1"
  local rc=0
  (cd "$SCRATCH/work" && RUNNER=("$TIMELINE") && exec_quivant "$2") || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "quivant (threads $2, stamped) failed with exit code $rc on $1" >&2
    tail -5 "$SCRATCH/work/console.txt" >&2
    exit 1
  fi
  awk '
    { t = $1; sub(/^[^ ]* /, "") }
    !("c" in at) && $0 == "Creating index to database." { at["c"] = t }
    !("h" in at) && $0 == "Checking the HomeBBS fields:" { at["h"] = t }
    !("s" in at) && $0 == "Sorting database - transferring records:" { at["s"] = t }
    !("r" in at) && $0 == "Renaming files." { at["r"] = t; at["e"] = previous }
    !("d" in at) && $0 == "Done." { at["d"] = t }
    /^@exit / { at["x"] = t }
    { previous = t }
    END {
      if (!("c" in at && "h" in at && "s" in at && "r" in at && "d" in at && "x" in at)) {
        print "phase lines missing from the console" > "/dev/stderr"
        exit 1
      }
      printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", at["c"], at["h"] - at["c"], at["e"] - at["h"],
        at["r"] - at["e"], at["d"] - at["r"], at["x"]
    }' "$SCRATCH/work/console.txt"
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
declare -A PLAIN SWITCHED COPY ANON HWM COUNT PHASES
NAMES=("random-$S" "sorted-$S" "reverse-$S")
for name in "${NAMES[@]}"; do COUNT[$name]=$SMALL; done
if [ "$LARGE" -gt 0 ]; then
  NAMES+=("random-$L")
  COUNT[random-$L]=$LARGE
fi

echo "Generating databases in $SCRATCH/db"
for name in "${NAMES[@]}"; do
  order=${name%-*}
  "$WPGEN" --seed "$SEED" --order "$order" "${COUNT[$name]}" "$SCRATCH/db/$name.sys"
done

# The runs of one database: every thread setting in each round, so that a
# drift of the machine weighs on all of them alike. Keys are name/threads.
for name in "${NAMES[@]}"; do
  db=$SCRATCH/db/$name.sys
  declare -A plain=() switched=() anon_plain=() anon_switched=() hwm=()
  copies=()
  for t in "${THREAD_LIST[@]}"; do anon_plain[$t]=0 anon_switched[$t]=0 hwm[$t]=0; done
  for ((i = 0; i < RUNS; ++i)); do
    for t in "${THREAD_LIST[@]}"; do
      plain[$t]+=" $(timed_run "$db" "$t")"
      read -r anon peak <"$SCRATCH/memory"
      anon_plain[$t]=$(max "${anon_plain[$t]}" "$anon") hwm[$t]=$(max "${hwm[$t]}" "$peak")
      switched[$t]+=" $(timed_run "$db" "$t" /H /L /X)"
      read -r anon peak <"$SCRATCH/memory"
      anon_switched[$t]=$(max "${anon_switched[$t]}" "$anon") hwm[$t]=$(max "${hwm[$t]}" "$peak")
    done
    copies+=("$(timed_copy "$db")")
  done
  COPY[$name]=$(median "${copies[@]}")
  echo "$name durable cp:  ${copies[*]}" >>"$LOG"
  for t in "${THREAD_LIST[@]}"; do
    key=$name/$t
    # shellcheck disable=SC2086 # the lists of times are split on purpose
    PLAIN[$key]=$(median ${plain[$t]})
    # shellcheck disable=SC2086
    SWITCHED[$key]=$(median ${switched[$t]})
    ANON[$key]=$(max "${anon_plain[$t]}" "${anon_switched[$t]}")
    HWM[$key]=${hwm[$t]}
    PHASES[$key]=$(phase_run "$db" "$t")
    {
      echo "$name threads $t no switches:${plain[$t]}"
      echo "$name threads $t /H /L /X:   ${switched[$t]}"
      echo "$name threads $t peak RssAnon KB: no switches ${anon_plain[$t]}, /H /L /X ${anon_switched[$t]}; VmHWM KB ${hwm[$t]}"
      echo "$name threads $t phases (start build check+transfer syncs renames total): ${PHASES[$key]}"
    } >>"$LOG"
  done
  unset plain switched anon_plain anon_switched hwm
  rm -rf "$SCRATCH/work"
  echo "  $name done"
done

# Two cores: the program takes the CPUs it may run on, so with
# QUIVANT_THREADS unset it works with two threads here.
TWO_CORES=
if [ "$RUNS" -gt 0 ] && command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
  db=$SCRATCH/db/random-$S.sys
  two_plain=() two_switched=()
  RUNNER=(taskset -c "0,1")
  for ((i = 0; i < RUNS; ++i)); do
    two_plain+=("$(timed_run "$db" all)")
    two_switched+=("$(timed_run "$db" all /H /L /X)")
  done
  RUNNER=()
  rm -rf "$SCRATCH/work"
  TWO_CORES="$(median "${two_plain[@]}") $(median "${two_switched[@]}")"
  {
    echo "random-$S two cores no switches: ${two_plain[*]}"
    echo "random-$S two cores /H /L /X:    ${two_switched[*]}"
  } >>"$LOG"
  echo "  random-$S on two cores done"
fi

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
bound_mb() { awk -v n="$1" 'BEGIN { printf "%.1f", (16 * n + 16 * 1048576) / 1048576 }'; }
row() { printf '%-12s %7s %9s %8s %8s %8s %7s %9s %8s %9s %9s\n' "$@"; }
phase_row() { printf '%-12s %7s %7s %7s %14s %14s %7s\n' "$@"; }

echo
echo "quivant benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)"
echo "scratch file system: $(df -T "$SCRATCH" | awk 'NR == 2 { print $2 " on " $1 }'); medians of $RUNS runs, seconds"
echo
row database threads records "no sw." "/H/L/X" "dur. cp" ratio "ratio HLX" "anon MB" "bound MB" "VmHWM MB"
for name in "${NAMES[@]}"; do
  for t in "${THREAD_LIST[@]}"; do
    key=$name/$t
    row "$name" "$t" "${COUNT[$name]}" "${PLAIN[$key]}" "${SWITCHED[$key]}" "${COPY[$name]}" \
      "$(ratio "${PLAIN[$key]}" "${COPY[$name]}")" "$(ratio "${SWITCHED[$key]}" "${COPY[$name]}")" \
      "$(mb "${ANON[$key]}")" "$(bound_mb "${COUNT[$name]}")" "$(mb "${HWM[$key]}")"
  done
done
echo
for t in "${THREAD_LIST[@]}"; do
  prefix=
  if [ "${#THREAD_LIST[@]}" -gt 1 ]; then prefix="threads $t: "; fi
  if [ "$LARGE" -gt 0 ]; then
    echo "$prefix$L/$S time ratio (random): no switches $(ratio "${PLAIN[random-$L/$t]}" "${PLAIN[random-$S/$t]}")," \
      "/H /L /X $(ratio "${SWITCHED[random-$L/$t]}" "${SWITCHED[random-$S/$t]}")"
  fi
  echo "${prefix}sorted/random $(ratio "${PLAIN[sorted-$S/$t]}" "${PLAIN[random-$S/$t]}"), reverse/random $(ratio "${PLAIN[reverse-$S/$t]}" "${PLAIN[random-$S/$t]}") without switches;" \
    "$(ratio "${SWITCHED[sorted-$S/$t]}" "${SWITCHED[random-$S/$t]}") and $(ratio "${SWITCHED[reverse-$S/$t]}" "${SWITCHED[random-$S/$t]}") with /H /L /X"
done
if [ -n "$TWO_CORES" ]; then
  read -r two_p two_s <<<"$TWO_CORES"
  line="two cores (taskset -c 0,1, all threads), random-$S: no switches $two_p s, ratio $(ratio "$two_p" "${COPY[random-$S]}");"
  line+=" /H /L /X $two_s s, ratio $(ratio "$two_s" "${COPY[random-$S]}")"
  if [ -n "${PLAIN[random-$S/1]:-}" ]; then
    line+="; against 1 thread $(ratio "$two_p" "${PLAIN[random-$S/1]}") and $(ratio "$two_s" "${SWITCHED[random-$S/1]}")"
  fi
  echo "$line"
fi
echo "ratio = run / durable copy (cp, then sync of the copy) of the same file."
echo "threads = QUIVANT_THREADS of the runs; all = unset, the program takes the CPUs it may run on."
echo "anon MB = highest RssAnon sampled from /proc/PID/status every 5 ms during the timed runs;"
echo "bound = 16 bytes per record + 16 MB; VmHWM = the kernel's peak RSS of a run (what getrusage reports)."
echo
echo "Phases of one further run without switches per database and thread setting, seconds:"
phase_row database threads start build check+transfer syncs+renames total
for name in "${NAMES[@]}"; do
  for t in "${THREAD_LIST[@]}"; do
    read -r start build walk syncs renames total <<<"${PHASES[$name/$t]}"
    phase_row "$name" "$t" "$start" "$build" "$walk" \
      "$(awk -v a="$syncs" -v b="$renames" 'BEGIN { printf "%.3f", a + b }')" "$total"
  done
done
echo "start = to \"Creating index to database.\"; build = to \"Checking the HomeBBS fields:\";"
echo "check+transfer = the two passes, which run as one walk, to the end of the transfer's last progress"
echo "line; syncs+renames = closing and syncing the files, then the renames, to \"Done.\";"
echo "total = to the program's end. The console lines are stamped as they arrive (bench/timeline.cpp)."
echo "Every run's times: $LOG"
