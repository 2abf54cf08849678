#!/bin/bash
# Another program cuts the database short at a random moment of a run: the
# run stops with error 11 and never replaces the database, or, cut once the
# database was already replaced, it has nothing left to say.
#
#   bash tests/safety/cut_during_run_test.sh QUIVANT_BINARY WPGEN_BINARY [CUTS]
#
# Each of CUTS rounds (default 20) starts a run on a fresh 300,000-record
# database and, after a random delay within the run's time, cuts the file
# it started on (through a second name made before the run, so that a cut
# after the replacement lands on the old database, now .W00, and no
# descriptor of the test's makes it a writer) to a random whole number of
# records. A run that stops must say error 11 (never 100; error 10 where
# the cut falls on its writer check, before it has written anything),
# and the database must still be the file it started on, holding no record
# the run wrote past the cut other than what the compare-to-write moment
# allows: it is never longer than it was. A run that ends with "Done." was
# cut before it counted the records (it sorted what was left) or after its
# replacement (it sorted them all): its new database and erased records
# hold the cut's records, or all of them.
#
# Exit 0 when it passes, 1 on a failure.

set -u

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
take_binaries "$@"
CUTS=${3:-20}
RECORDS=300000
SIZE=194

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quivant-cut-XXXXXX") || fatal "cannot make a temporary directory"
trap 'rm -rf "$tmp"' EXIT
"$WPGEN" --seed 34 "$RECORDS" "$tmp/db.sys" >/dev/null || fatal "wpgen failed"

# How long a run takes here, in milliseconds: the cuts fall within it.
mkdir "$tmp/w" && cp "$tmp/db.sys" "$tmp/w/WP.SYS"
start=$(date +%s%N)
if ! (cd "$tmp/w" && "$QUIVANT" WP.SYS >console.txt); then
  tr -d '\r' <"$tmp/w/console.txt" | grep -A4 '^\*\*\* ERROR'
  fatal "an uncut run failed"
fi
span=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$span" -gt 0 ] || span=1

stopped=0 done_runs=0
for ((round = 1; round <= CUTS; ++round)); do
  rm -rf "$tmp/w" && mkdir "$tmp/w" && cp "$tmp/db.sys" "$tmp/w/WP.SYS"
  inode=$(stat -c %i "$tmp/w/WP.SYS")
  delay=$((RANDOM % span))
  cut=$(( (RANDOM * 32768 + RANDOM) % RECORDS ))
  ln "$tmp/w/WP.SYS" "$tmp/w/started-on"
  (cd "$tmp/w" && exec "$QUIVANT" WP.SYS >console.txt) &
  pid=$!
  sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
  truncate -s $((cut * SIZE)) "$tmp/w/started-on"
  wait "$pid"
  code=$?
  what="round $round (cut to $cut records after ${delay} ms)"
  if [ "$code" -eq 0 ]; then
    done_runs=$((done_runs + 1))
    kept=$(( $(stat -c %s "$tmp/w/WP.SYS") / SIZE ))
    erased=$(( $( (stat -c %s "$tmp/w/WP.DEL" 2>/dev/null || echo 0) | tail -1) / SIZE ))
    [ $((kept + erased)) -eq "$RECORDS" ] || [ $((kept + erased)) -eq "$cut" ] ||
      fail "$what: Done. with $kept kept and $erased erased, neither $RECORDS nor the cut's $cut"
    continue
  fi
  stopped=$((stopped + 1))
  # A cut while the run asks the kernel whether anyone writes the file (its
  # lease) is a writer seen: error 10, before anything is written.
  [ "$code" -eq 11 ] || [ "$code" -eq 10 ] ||
    fail "$what: exit $code, not 11: $(tr -d '\r' <"$tmp/w/console.txt" | grep ERROR)"
  [ "$(stat -c %i "$tmp/w/WP.SYS")" = "$inode" ] || fail "$what: the database was replaced"
  [ "$(stat -c %s "$tmp/w/WP.SYS")" -le $((RECORDS * SIZE)) ] || fail "$what: the database grew"
  [ ! -e "$tmp/w/WP.W00" ] || fail "$what: a backup was made"
done
echo "$CUTS cuts: $stopped runs stopped, $done_runs ended with Done. (cut before the count or after the replacement)"
if [ "$failures" -gt 0 ]; then
  echo "FAILED: $failures"
  exit 1
fi
echo "PASSED"
