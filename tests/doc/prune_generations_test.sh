#!/bin/sh
# doc/examples/quivant-prune-generations.sh and the README's snippet keep
# exactly the newest N backup generations and touch nothing else.
#
# usage: sh prune_generations_test.sh <quivant-prune-generations.sh> <README.md>
set -eu
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/quivant-prune.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The README's snippet: the sh block that prunes, with its own base= and
# keep= lines replaced by the test's.
awk '/^```sh$/ { block = ""; inside = 1; next }
     /^```$/ && inside { if (block ~ /W%02X/) { printf "%s", block; found = 1; exit } inside = 0; next }
     inside { block = block $0 "\n" }
     END { if (!found) exit 1 }' "$readme" > "$work/snippet" \
  || { echo "FAIL: $readme has no sh block that prunes generations"; exit 1; }
grep -q '^base=' "$work/snippet" && grep -q '^keep=' "$work/snippet" \
  || { echo "FAIL: the README's snippet sets no base= and keep="; exit 1; }
grep -v '^base=\|^keep=' "$work/snippet" > "$work/snippet.body"
readme_prune() {  # BASE N
  { printf 'base=%s\nkeep=%s\n' "$1" "$2"; cat "$work/snippet.body"; } > "$work/snippet.run"
  sh -eu "$work/snippet.run"
}
script_prune() { sh "$script" "$1" "$2"; }

# 300 files: the 256 generations of WP plus names that only look like them.
# Each holds its own name, so a changed file shows as well as a missing one.
make_files() {  # DIR
  mkdir -p "$1"
  awk -v dir="$1" 'function make(name) { print name > (dir "/" name); close(dir "/" name) }
    BEGIN {
      for (i = 0; i < 256; i++) make(sprintf("WP.W%02X", i))
      n = split("WP.SYS WP.DEL WP.LST WP.IDX WP.$$$ HROUTE.FBB WP.W1G WP.WXYZ WP.W0 WP.W100 WP.w05 WP.Wff wp.W05 WP.W05.bak XWP.W05", other, " ")
      for (i = 1; i <= n; i++) make(other[i])
      make("WP W05")
      for (i = 0; i < 28; i++) make(sprintf("other.W%02X", i))
    }'
  [ "$(ls "$1" | wc -l)" -eq 300 ] || fail "made $(ls "$1" | wc -l) files, not 300"
}

# What must be left after keeping N: every file but WP.W<N> ... WP.WFF.
expected_after() {  # DIR N
  ls "$1" | while IFS= read -r name; do
    case $name in
      WP.W[0-9A-F][0-9A-F])
        [ $((0x${name#WP.W})) -lt "$2" ] && echo "$name" ;;
      *) echo "$name" ;;
    esac
  done
}

check() {  # HOW N
  how=$1 keep=$2
  dir="$work/$how-$keep"
  make_files "$dir"
  expected_after "$dir" "$keep" > "$work/expected"
  ( cd "$dir" && "${how}_prune" WP "$keep" ) || fail "$how: keeping $keep failed"
  ls "$dir" > "$work/left"
  if ! cmp -s "$work/expected" "$work/left"; then
    fail "$how: keeping $keep leaves a different set of files:"
    diff "$work/expected" "$work/left" | head -n 20
  fi
  changed=$(cd "$dir" && awk 'FNR > 1 || $0 != FILENAME { print FILENAME }' *)
  [ -z "$changed" ] || fail "$how: keeping $keep changed $changed"
  gens=$(ls "$dir" | grep -c '^WP\.W[0-9A-F][0-9A-F]$' || true)
  [ "$gens" -eq "$keep" ] || fail "$how: keeping $keep leaves $gens generations"
  rm -rf "$dir"
}

for keep in 0 1 7 16 255 256; do
  check script $keep
  check readme $keep
done

# The base may be a path; leading zeros are decimal.
mkdir -p "$work/db/wp"
make_files "$work/db/wp"
sh "$script" "$work/db/wp/WP" 010 || fail "script: keeping 010 by path failed"
gens=$(ls "$work/db/wp" | grep -c '^WP\.W[0-9A-F][0-9A-F]$' || true)
[ "$gens" -eq 10 ] || fail "script: keeping 010 by path leaves $gens generations"

# Names that are no regular file are skipped, named, and do not stop the
# pruning of the others: a directory, a FIFO, a link to a generation kept
# and a dangling link, among the generations to remove.
for how in script readme; do
  dir="$work/odd-$how"
  make_files "$dir"
  rm -f "$dir/WP.W20" "$dir/WP.W21" "$dir/WP.W22" "$dir/WP.W23"
  mkdir "$dir/WP.W20"
  mkfifo "$dir/WP.W21"
  ln -s WP.W01 "$dir/WP.W22"
  ln -s nowhere "$dir/WP.W23"
  set +e
  ( cd "$dir" && "${how}_prune" WP 16 ) 2> "$work/err"
  rc=$?
  set -e
  [ "$how" = readme ] || [ "$rc" -eq 1 ] || fail "$how: skipping names exited $rc, not 1"
  left=$(cd "$dir" && ls -d WP.W[0-9A-F][0-9A-F] | tr '\n' ' ')
  want=$(i=0; while [ $i -lt 16 ]; do printf 'WP.W%02X ' $i; i=$((i + 1)); done; echo "WP.W20 WP.W21 WP.W22 WP.W23 ")
  [ "$left" = "$want" ] || fail "$how: with odd names the generations left are $left"
  for n in 20 21 22 23; do
    grep -q "skipped WP.W$n: not a regular file" "$work/err" || fail "$how: WP.W$n not named as skipped: $(cat "$work/err")"
  done
  [ "$(cat "$dir/WP.W01")" = WP.W01 ] || fail "$how: the link's target changed"
  rm -rf "$dir"
done

# A wrong count removes nothing.
for bad in 257 1000 -1 7x '' 0x10; do
  rm -rf "$work/bad"
  make_files "$work/bad"
  if sh "$script" "$work/bad/WP" "$bad" 2> "$work/err"; then
    fail "script: N='$bad' was accepted"
  fi
  [ -s "$work/err" ] || fail "script: N='$bad' gave no message"
  [ "$(ls "$work/bad" | wc -l)" -eq 300 ] || fail "script: N='$bad' removed files"
done
if sh "$script" "$work/bad/WP" 2> /dev/null; then fail "script: one argument was accepted"; fi

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "prune generations: script and README snippet keep the newest 0, 1, 7, 16, 255 and 256"
