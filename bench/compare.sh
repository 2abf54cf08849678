#!/usr/bin/env bash
# Times quivant at another commit (BASE) against the current tree, on the
# same generated databases, beside the physical floor of the job.
#
# The base commit is checked out in a git worktree under the build directory
# ($BUILD/bench-base/src, reused from one call to the next) and built there in
# Release, targets quivant and wpgen only; the current tree is built in
# $BUILD. Every database is made by the current build's wpgen, so both
# programs read the very same bytes.
#
# Rows (each for every record size of SIZES):
#   1000          1,000 records, first run
#   65535         65,535 records, first run
#   65535-clean   65,535 records, the clean case: the database as three runs
#                 of the current build left it, so nothing is left to correct
#   1M            1,000,000 records, first run
#   1M-hlx        the same with /H /L /X
#   1M-t1         the same without switches, QUIVANT_THREADS=1 (first size only)
#   1M-2cores     the same on two cores, taskset -c 0,1 (first size only;
#                 left out where taskset is missing or cannot pin)
# Every row but 1M-t1 runs with QUIVANT_THREADS unset, so that the program
# takes every CPU it may run on.
#
# Each row has RUNS rounds. A round times the base and the current program
# (their order alternating from round to round, so that neither always
# runs on the other's warm caches), then dcopy (bench/dcopy.cpp: read the
# database, write a copy, fsync it and its directory) and two durable copies
# back to back, the floor of a dirty run, which must make both the new
# database and the corrected old one durable. Every timed run starts on a
# fresh work directory holding a copy of its database made durable before
# the clock starts. The clock is bench/stopwatch.cpp, the same for every
# program timed. The outputs of the first round (every file the run leaves
# beside the database but its console) of base and current must be byte for
# byte the same.
#
# Prints the medians and their ratios, then a SLOWER line for every row where
# the current build's median is more than 5% above the base's (marked when
# the two sets of runs overlap, so that a burst of the machine's other work
# can be told from a slowdown). Exits 0 with the report, whatever the times;
# 1 when a build or a run fails (at once) or the outputs differ (after the
# table); 2 on a usage error.
#
# Environment: BASE (a commit, required), BUILD (default build), RUNS
# (default 5), SIZES (default "194 202"), BENCH_ROWS (default all the rows
# above, e.g. BENCH_ROWS="1000 65535" for a quick try), SEED (default 1993),
# JOBS, CMAKE_FLAGS (given to both builds).
# Needs only Debian packages: bash, coreutils, git, gawk or mawk, cmake, a
# C++ compiler, and util-linux for taskset (optional).
set -euo pipefail
cd "$(dirname "$0")/.."

BASE=${BASE:-}
BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
SIZES=${SIZES:-194 202}
BENCH_ROWS=${BENCH_ROWS:-1000 65535 65535-clean 1M 1M-hlx 1M-t1 1M-2cores}
SEED=${SEED:-1993}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a SIZE_LIST <<<"$SIZES"
read -r -a ROW_KINDS <<<"$BENCH_ROWS"

usage_error() {
  echo "bench/compare.sh: $*" >&2
  exit 2
}
die() {
  echo "bench/compare.sh: $*" >&2
  exit 1
}

[ -n "$BASE" ] || usage_error "give the commit to compare with: make bench BASE=<commit>"
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || usage_error "RUNS: \"$RUNS\" is not a whole number >= 1"
[ "${#SIZE_LIST[@]}" -gt 0 ] || usage_error "SIZES is empty"
for size in "${SIZE_LIST[@]}"; do
  case $size in 194 | 202) ;; *) usage_error "SIZES: \"$size\" is neither 194 nor 202" ;; esac
done
[ "${#ROW_KINDS[@]}" -gt 0 ] || usage_error "BENCH_ROWS is empty"
for kind in "${ROW_KINDS[@]}"; do
  case $kind in
    1000 | 65535 | 65535-clean | 1M | 1M-hlx | 1M-t1 | 1M-2cores) ;;
    *) usage_error "BENCH_ROWS: unknown row \"$kind\" (rows: 1000 65535 65535-clean 1M 1M-hlx 1M-t1 1M-2cores)" ;;
  esac
done
BASE_SHA=$(git rev-parse --verify --quiet "$BASE^{commit}") || usage_error "BASE: \"$BASE\" is not a commit of this repository"

mkdir -p "$BUILD"
BUILD_ABS=$(cd "$BUILD" && pwd -P)
SCRATCH=$BUILD_ABS/bench-compare
BASE_ROOT=$BUILD_ABS/bench-base
BASE_SRC=$BASE_ROOT/src
BASE_BUILD=$BASE_ROOT/build
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"/{db,base,current,out}
LOG=$SCRATCH/times.log
: >"$LOG"

# --- Builds ---------------------------------------------------------------

# Checks out the base commit in its worktree. An existing directory there is
# reused only when it is a worktree of this repository (its files are then
# forced to the commit and its untracked files removed: it is the benchmark's
# own scratch); anything else is left alone and stops the benchmark. A
# worktree that git still knows but whose directory was removed (make clean)
# is added again with --force.
checkout_base() {
  local common top
  common=$(git rev-parse --path-format=absolute --git-common-dir)
  if [ -e "$BASE_SRC" ]; then
    top=$(git -C "$BASE_SRC" rev-parse --show-toplevel 2>/dev/null || true)
    if [ "$top" != "$(cd "$BASE_SRC" && pwd -P)" ] ||
      [ "$(git -C "$BASE_SRC" rev-parse --path-format=absolute --git-common-dir)" != "$common" ]; then
      die "$BASE_SRC exists but is not a worktree of this repository; move it away"
    fi
    git -C "$BASE_SRC" checkout -q --force --detach "$BASE_SHA"
    git -C "$BASE_SRC" clean -q -ffdx
  else
    mkdir -p "$BASE_ROOT"
    git worktree add -q --force --detach "$BASE_SRC" "$BASE_SHA"
  fi
}

# Whether the build directory $1 (configured) has the target $2.
# (The list is read whole before grep: grep -q would stop at the first match
# and break the pipe, which pipefail takes for a failure.)
has_target() {
  local targets
  targets=$(cmake --build "$1" --target help 2>/dev/null) || return 1
  grep -Eq "(^|[^A-Za-z0-9_.-])$2([^A-Za-z0-9_.-]|$)" <<<"$targets"
}

# Configures and builds the source tree $1 in $2 (Release), targets quivant
# and, if it has one, wpgen; the compiler's output goes to $3. $4 names the
# tree in messages. Sets HAS_WPGEN to yes or no.
build_tree() {
  local src=$1 dir=$2 log=$3 what=$4
  # shellcheck disable=SC2086 # CMAKE_FLAGS is a list of flags
  if ! cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release ${CMAKE_FLAGS:-} >"$log" 2>&1; then
    tail -20 "$log" >&2
    die "configuring $what failed (all of it in $log)"
  fi
  has_target "$dir" quivant || die "$what has no target quivant"
  local targets=(quivant)
  HAS_WPGEN=no
  if has_target "$dir" wpgen; then
    targets+=(wpgen)
    HAS_WPGEN=yes
  fi
  if ! cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >>"$log" 2>&1; then
    tail -20 "$log" >&2
    die "building $what failed (all of it in $log)"
  fi
}

echo "Building the base, $(git log -1 --format='%h %s' "$BASE_SHA" | cut -c1-72), in $BASE_SRC"
checkout_base
# The base's tests are never run here, so they are not configured either.
CMAKE_FLAGS="-DQUIVANT_TESTS=OFF ${CMAKE_FLAGS:-}" build_tree "$BASE_SRC" "$BASE_BUILD" "$BASE_ROOT/build.log" "the base commit $BASE_SHA"
NOTES=()
if [ "$HAS_WPGEN" = no ]; then
  NOTES+=("the base commit has no target wpgen (only quivant was built there); the databases come from the current wpgen in any case")
  echo "NOTE: ${NOTES[-1]}"
fi
echo "Building the current tree in $BUILD"
build_tree . "$BUILD_ABS" "$SCRATCH/build.log" "the current tree"
[ "$HAS_WPGEN" = yes ] || die "the current tree has no target wpgen, which makes the databases"

# Copies of both programs, so that a build in the meantime cannot change
# what is timed.
cp "$BASE_BUILD/quivant" "$SCRATCH/base/quivant"
cp "$BUILD_ABS/quivant" "$SCRATCH/current/quivant"
WPGEN=$BUILD_ABS/wpgen

# The helpers, built with the compiler the build directory uses.
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_ABS/CMakeCache.txt")
DCOPY=$SCRATCH/dcopy
STOPWATCH=$SCRATCH/stopwatch
"${CXX:-c++}" -std=c++20 -O2 -o "$DCOPY" bench/dcopy.cpp
"${CXX:-c++}" -std=c++20 -O2 -o "$STOPWATCH" bench/stopwatch.cpp

# --- Runs -----------------------------------------------------------------

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "lowest highest" of the times given.
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.4f %.4f", low, high }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Gives a fresh work directory holding a durable copy of database $1.
fresh_copy() {
  rm -rf "$SCRATCH/work"
  mkdir "$SCRATCH/work"
  "$DCOPY" "$1" "$SCRATCH/work/WP.SYS"
}

# Runs program $1 in the work directory with thread setting $2 (a number,
# or all to leave QUIVANT_THREADS unset), cores $3 (a taskset CPU list, or
# all) and switches $4..; the console goes to console.txt and console.err.
# Leaves "wall user system" in $SCRATCH/times and returns the exit code.
run_in_work() {
  local program=$1 threads=$2 cores=$3
  shift 3
  (
    cd "$SCRATCH/work"
    if [ "$threads" = all ]; then unset QUIVANT_THREADS; else export QUIVANT_THREADS=$threads; fi
    pin=()
    if [ "$cores" != all ]; then pin=(taskset -c "$cores"); fi
    exec ${pin[@]+"${pin[@]}"} "$STOPWATCH" "$SCRATCH/times" "$program" "$@" WP.SYS \
      >console.txt 2>console.err
  )
}

# One timed run of program $1 (base or current) for row $2 on a fresh copy
# of the row's database. Sets WALL and CPU (user + system), in seconds; a
# run that fails stops the benchmark.
timed_run() {
  local which=$1 row=$2 rc=0
  fresh_copy "${ROW_DB[row]}"
  # shellcheck disable=SC2086 # the switches are split on purpose
  run_in_work "$SCRATCH/$which/quivant" "${ROW_THREADS[row]}" "${ROW_CORES[row]}" ${ROW_SWITCHES[row]} || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: the $which quivant, row ${ROW_NAME[row]}, exited with $rc; the end of its console:" >&2
    tail -n 5 "$SCRATCH/work/console.txt" "$SCRATCH/work/console.err" >&2
    exit 1
  fi
  read -r WALL user system <"$SCRATCH/times"
  CPU=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.4f", u + s }')
}

# One timed dcopy of database $1 to each of the targets $2..; sets WALL.
timed_copies() {
  local db=$1
  shift
  rm -f "$@"
  "$STOPWATCH" "$SCRATCH/times" "$DCOPY" "$db" "$@" || die "dcopy of $db failed"
  read -r WALL _ _ <"$SCRATCH/times"
  rm -f "$@"
}

# Compares the outputs of base and current kept from the first round of
# row $1: the same files, each byte for byte. Says loudly what differs.
compare_outputs() {
  local row=$1 name files=() same=yes
  mapfile -t files < <(cd "$SCRATCH/out" && find base current -maxdepth 1 -type f \
    ! -name 'console.*' -printf '%f\n' | sort -u)
  for name in "${files[@]}"; do
    if [ ! -e "$SCRATCH/out/base/$name" ] || [ ! -e "$SCRATCH/out/current/$name" ]; then
      echo "OUTPUT DIFFERS: ${ROW_NAME[row]}: $name is written only by $([ -e "$SCRATCH/out/base/$name" ] && echo base || echo current)" >&2
      same=no
    elif ! cmp -s "$SCRATCH/out/base/$name" "$SCRATCH/out/current/$name"; then
      echo "OUTPUT DIFFERS: ${ROW_NAME[row]}: $name: $(cmp "$SCRATCH/out/base/$name" "$SCRATCH/out/current/$name" 2>&1 | head -1)" >&2
      same=no
    fi
  done
  echo "${ROW_NAME[row]} outputs compared (${files[*]}): $([ $same = yes ] && echo same || echo DIFFERENT)" >>"$LOG"
  [ $same = yes ] || DIFFERENT+=("${ROW_NAME[row]}")
}

# Whether the base reads databases of $1-byte records: 194 always; another
# size if the base takes it with --record-size on a small database (a base
# without the option takes "--record-size=..." for the file name and fails).
base_reads_size() {
  [ "$1" = 194 ] && return 0
  "$WPGEN" --seed "$SEED" --record-size "$1" 100 "$SCRATCH/db/probe.sys" >/dev/null
  fresh_copy "$SCRATCH/db/probe.sys"
  local rc=0
  run_in_work "$SCRATCH/base/quivant" all all "--record-size=$1" || rc=$?
  rm -rf "$SCRATCH/work" "$SCRATCH/db/probe.sys"
  return "$rc"
}

# --- Databases and rows ---------------------------------------------------

# The databases the rows need, made once: random order, seed SEED.
declare -A MADE=()
database() {
  local count=$1 size=$2 file=$SCRATCH/db/$1-$2.sys
  if [ -z "${MADE[$file]:-}" ]; then
    "$WPGEN" --seed "$SEED" --order random --record-size "$size" "$count" "$file" >/dev/null
    MADE[$file]=1
  fi
  DB=$file
}

# The clean case of $1 records of $2 bytes: the generated database after
# three runs of the current build, kept as it was left.
clean_database() {
  local count=$1 size=$2 file=$SCRATCH/db/$1-$2-clean.sys run
  database "$count" "$size"
  rm -rf "$SCRATCH/prepare"
  mkdir "$SCRATCH/prepare"
  "$DCOPY" "$DB" "$SCRATCH/prepare/WP.SYS"
  for run in 1 2 3; do
    (cd "$SCRATCH/prepare" && "$SCRATCH/current/quivant" WP.SYS >console.txt 2>&1) ||
      die "preparing the clean case of $count records of $size bytes: run $run failed (see $SCRATCH/prepare/console.txt)"
  done
  "$DCOPY" "$SCRATCH/prepare/WP.SYS" "$file"
  rm -rf "$SCRATCH/prepare"
  DB=$file
}

TASKSET=no
if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then TASKSET=yes; fi

declare -A BASE_READS=()
for size in "${SIZE_LIST[@]}"; do
  if base_reads_size "$size"; then
    BASE_READS[$size]=yes
  else
    BASE_READS[$size]=no
    NOTES+=("the base commit cannot read $size-byte records: the $size-byte rows time the current build only")
    echo "NOTE: ${NOTES[-1]}"
  fi
done

# The rows, in the order of the table: name, database, QUIVANT_THREADS
# (all = unset), cores (all or a taskset list), switches, and whether the
# base runs it.
ROW_NAME=() ROW_DB=() ROW_THREADS=() ROW_CORES=() ROW_SWITCHES=() ROW_BASE=()
add_row() {
  ROW_NAME+=("$1") ROW_DB+=("$2") ROW_THREADS+=("$3") ROW_CORES+=("$4") ROW_SWITCHES+=("$5")
  ROW_BASE+=("${BASE_READS[$6]}")
}
echo "Generating databases in $SCRATCH/db"
FIRST_SIZE=${SIZE_LIST[0]}
for size in "${SIZE_LIST[@]}"; do
  for kind in "${ROW_KINDS[@]}"; do
    case $kind in
      1000) database 1000 "$size" && add_row "1000/$size" "$DB" all all "" "$size" ;;
      65535) database 65535 "$size" && add_row "65535/$size first" "$DB" all all "" "$size" ;;
      65535-clean) clean_database 65535 "$size" && add_row "65535/$size clean" "$DB" all all "" "$size" ;;
      1M) database 1000000 "$size" && add_row "1M/$size" "$DB" all all "" "$size" ;;
      1M-hlx) database 1000000 "$size" && add_row "1M/$size /H/L/X" "$DB" all all "/H /L /X" "$size" ;;
      1M-t1)
        if [ "$size" = "$FIRST_SIZE" ]; then
          database 1000000 "$size" && add_row "1M/$size 1 thread" "$DB" 1 all "" "$size"
        fi
        ;;
      1M-2cores)
        if [ "$size" = "$FIRST_SIZE" ] && [ $TASKSET = yes ]; then
          database 1000000 "$size" && add_row "1M/$size 2 cores" "$DB" all 0,1 "" "$size"
        elif [ "$size" = "$FIRST_SIZE" ]; then
          NOTES+=("no two-core row: taskset is missing or cannot pin to CPUs 0 and 1")
          echo "NOTE: ${NOTES[-1]}"
        fi
        ;;
    esac
  done
done

# --- The rounds -----------------------------------------------------------

declare -A BASE_MED=() CURRENT_MED=() BASE_RANGE=() CURRENT_RANGE=() BASE_CPU=() CURRENT_CPU=() COPY_MED=() TWO_MED=()
DIFFERENT=()
for row in "${!ROW_NAME[@]}"; do
  name=${ROW_NAME[row]}
  programs=(current)
  if [ "${ROW_BASE[row]}" = yes ]; then programs=(base current); fi
  declare -A wall=() cpu=()
  copies=() twos=()
  for ((i = 0; i < RUNS; ++i)); do
    order=("${programs[@]}")
    if ((i % 2 == 1)) && [ "${#programs[@]}" -eq 2 ]; then order=(current base); fi
    for which in "${order[@]}"; do
      timed_run "$which" "$row"
      wall[$which]+=" $WALL" cpu[$which]+=" $CPU"
      if ((i == 0)); then
        rm -rf "$SCRATCH/out/$which"
        mv "$SCRATCH/work" "$SCRATCH/out/$which"
      fi
    done
    if ((i == 0)) && [ "${#programs[@]}" -eq 2 ]; then
      compare_outputs "$row"
    fi
    rm -rf "$SCRATCH/out/base" "$SCRATCH/out/current" "$SCRATCH/work"
    timed_copies "${ROW_DB[row]}" "$SCRATCH/copy1.sys"
    copies+=("$WALL")
    timed_copies "${ROW_DB[row]}" "$SCRATCH/copy1.sys" "$SCRATCH/copy2.sys"
    twos+=("$WALL")
  done
  for which in "${programs[@]}"; do
    # shellcheck disable=SC2086 # the lists of times are split on purpose
    if [ "$which" = base ]; then
      BASE_MED[$row]=$(median ${wall[base]}) BASE_CPU[$row]=$(median ${cpu[base]})
      BASE_RANGE[$row]=$(range ${wall[base]})
    else
      CURRENT_MED[$row]=$(median ${wall[current]}) CURRENT_CPU[$row]=$(median ${cpu[current]})
      CURRENT_RANGE[$row]=$(range ${wall[current]})
    fi
    echo "$name $which wall:${wall[$which]}" >>"$LOG"
    echo "$name $which cpu: ${cpu[$which]}" >>"$LOG"
  done
  COPY_MED[$row]=$(median "${copies[@]}")
  TWO_MED[$row]=$(median "${twos[@]}")
  echo "$name dcopy: ${copies[*]}" >>"$LOG"
  echo "$name two durable copies: ${twos[*]}" >>"$LOG"
  unset wall cpu
  echo "  $name done"
done
rm -rf "$SCRATCH/db" "$SCRATCH/out"

# --- The report -----------------------------------------------------------

current_desc=$(git log -1 --format='%h %s' HEAD | cut -c1-60)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then current_desc+=" (with uncommitted changes)"; fi
line() { printf '%-20s %8s %8s %6s %8s %6s %8s %6s %8s %8s\n' "$@"; }
echo
echo "quivant against a base, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)"
echo "base:    $(git log -1 --format='%h %s' "$BASE_SHA" | cut -c1-60)"
echo "current: $current_desc"
echo "scratch file system: $(df -T "$SCRATCH" | awk 'NR == 2 { print $2 " on " $1 }'); medians of $RUNS runs, seconds"
echo
line row base current cur/base dcopy cur/dc "2 copies" cur/2c "base cpu" "cur cpu"
SLOWER=()
for row in "${!ROW_NAME[@]}"; do
  base=${BASE_MED[$row]:--} current=${CURRENT_MED[$row]}
  vs_base=-
  if [ "$base" != - ]; then
    vs_base=$(ratio "$current" "$base")
    percent=$(awk -v a="$current" -v b="$base" 'BEGIN { if (a > 1.05 * b) printf "%.0f", (a / b - 1) * 100 }')
    if [ -n "$percent" ]; then
      slower="SLOWER: ${ROW_NAME[row]} current is $percent% slower than base"
      # On a busy machine a burst can move a median of a few runs. Where even
      # the slowest base run is slower than the fastest current run, the
      # line says so, to be told from a slowdown every run shows.
      read -r base_low base_high <<<"${BASE_RANGE[$row]}"
      read -r current_low current_high <<<"${CURRENT_RANGE[$row]}"
      if awk -v b="$base_high" -v c="$current_low" 'BEGIN { exit !(c <= b) }'; then
        slower+=" (but the runs overlap: base $base_low-$base_high s, current $current_low-$current_high s; a noisy row, run it again)"
      fi
      SLOWER+=("$slower")
    fi
  fi
  line "${ROW_NAME[row]}" "$base" "$current" "$vs_base" "${COPY_MED[$row]}" "$(ratio "$current" "${COPY_MED[$row]}")" \
    "${TWO_MED[$row]}" "$(ratio "$current" "${TWO_MED[$row]}")" "${BASE_CPU[$row]:--}" "${CURRENT_CPU[$row]}"
done
echo
echo "dcopy = read the database, write a copy, fsync it and its directory; 2 copies = two dcopies back"
echo "to back, the floor of a dirty run (the new database and the corrected old one made durable)."
echo "cpu = user + system CPU seconds of the run. Rows run with QUIVANT_THREADS unset (every CPU)"
echo "except \"1 thread\" (QUIVANT_THREADS=1); \"2 cores\" runs under taskset -c 0,1."
echo "clean = the database after three runs of the current build, nothing left to correct."
for note in ${NOTES[@]+"${NOTES[@]}"}; do echo "NOTE: $note"; done
echo "Every run's times: $LOG"
echo
if [ "${#SLOWER[@]}" -gt 0 ]; then
  printf '%s\n' "${SLOWER[@]}"
else
  echo "No row is more than 5% slower than the base."
fi
if [ "${#DIFFERENT[@]}" -gt 0 ]; then
  echo "OUTPUT DIFFERS between base and current in row(s): $(printf '"%s" ' "${DIFFERENT[@]}")(see above);" \
    "their times compare different work." >&2
  exit 1
fi
