#!/bin/sh
# FBB's maintenance hook (packaging/fbb/30_quivant.in) as the supervisor
# runs it: no arguments, in another directory, FBBCONF a directory, with a
# stand-in for fbbgetconf and the real program on the real board's file.
# It sorts the database, appends the console to the log without CRs and
# progress rows, mails the report through the import file, prunes the
# backups, and exits with the program's exit code.
#
# usage: sh maintenance_hook_test.sh <30_quivant.in> <quivant> <prune script>
set -eu
template=$1
quivant=$2
prune=$3
fixture=$(dirname "$0")/../fixtures/wp-board-202.sys
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/quivant-hook.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/elsewhere"
sed -e "s|@QUIVANT@|$quivant|" -e "s|@PRUNE@|$prune|" "$template" > "$work/30_quivant"
chmod +x "$work/30_quivant"

# fbbgetconf: the answers in STUB_*, "Unknown keyword" and exit 1 for an
# empty one, as the real one does for a key its configuration lacks; it
# notes the FBBCONF it was given.
cat > "$work/bin/fbbgetconf" <<'STUB'
#!/bin/sh
echo "${FBBCONF-unset}" >> "$STUB_SEEN"
case $1 in
  data) v=$STUB_DATA ;; import) v=$STUB_IMPORT ;; call) v=$STUB_CALL ;;
  sysmail) v=$STUB_SYSMAIL ;; sysop) v=$STUB_SYSOP ;; *) v= ;;
esac
if [ -z "$v" ]; then echo "Unknown keyword $1" >&2; exit 1; fi
echo "$v"
STUB
chmod +x "$work/bin/fbbgetconf"

# One board tree, holding the real board's file and one record more whose
# callsign is in lower case (it goes to wp.DEL), and 35 backup generations.
tree() {
  rm -rf "$work/fbb"
  mkdir -p "$work/fbb/wp" "$work/fbb/mail" "$work/fbb/log"
  cp "$fixture" "$work/fbb/wp/wp.sys"
  chmod u+w "$work/fbb/wp/wp.sys"
  { printf 'x'; dd if="$fixture" bs=202 count=1 2>/dev/null | tail -c +2; } >> "$work/fbb/wp/wp.sys"
  g=0
  while [ $g -lt 35 ]; do
    echo "generation $g" > "$work/fbb/wp/$(printf 'wp.W%02X' $g)"
    g=$((g + 1))
  done
}

# Runs the hook as the supervisor does; its exit code in $code.
hook() {
  : > "$work/seen"
  set +e
  (cd "$work/elsewhere" && PATH="$work/bin:$PATH" FBBCONF="$work/fbb" STUB_SEEN="$work/seen" \
     STUB_DATA="$work/fbb" STUB_IMPORT="$work/fbb/mail/mail.in" STUB_CALL="$1" STUB_SYSMAIL="$2" \
     STUB_SYSOP="$3" "$work/30_quivant" > "$work/hook.out" 2>&1)
  code=$?
  set -e
}

# --- a good night ----------------------------------------------------------
tree
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$code" -eq 0 ] || fail "the hook exited $code, not 0: $(cat "$work/hook.out")"
grep -qv unset "$work/seen" && fail "fbbgetconf was given FBBCONF: $(sort -u "$work/seen")"
log=$work/fbb/log/quivant.log
[ -f "$log" ] || fail "no log"
grep -q "$(printf '\r')" "$log" && fail "the log holds CRs"
grep -Eq '^[.:| 0-9]+$' "$log" && fail "the log holds progress rows: $(grep -E '^[.:| 0-9]+$' "$log")"
grep -q '^=== .* /L /X wp/wp.sys: exit code 0$' "$log" || fail "the log has no heading line for the run"
grep -q '^Records are 202 bytes long (64-bit Linux FBB)\.$' "$log" || fail "the log lacks the console"
grep -q '^Done\.$' "$log" || fail "the log has no Done."
for f in wp.sys wp.DEL wp.LST wp.IDX; do [ -f "$work/fbb/wp/$f" ] || fail "no $f"; done
[ -f "$work/fbb/HROUTE.FBB" ] && fail "HROUTE.FBB written without hroute=yes"
[ "$(wc -c < "$work/fbb/wp/wp.sys")" -eq 2020 ] || fail "wp.sys does not hold the 10 good records"
mail=$work/fbb/mail/mail.in
expected=$(printf 'SP F6SYS@F6FBB.FMLR.FRA.EU\nQUIVANT at F6FBB.FMLR.FRA.EU\nDATE\nquivant /L /X wp/wp.sys in %s: exit code 0\n10 records kept, 1 erased (202-byte records)\n/EX' "$work/fbb")
[ "$(sed '3s/.*/DATE/' "$mail")" = "$expected" ] || fail "the mail: $(cat "$mail")"
remaining=$(cd "$work/fbb/wp" && ls wp.W?? | tr '\n' ' ')
want=$(g=0; while [ $g -lt 30 ]; do printf 'wp.W%02X ' $g; g=$((g + 1)); done)
[ "$remaining" = "$want" ] || fail "backups left: $remaining"

# --- the sysop's mail calls, a board without a call -------------------------
tree
hook F6FBB.FMLR.FRA.EU "F6AAA F6BBB@F6XXX.FMLR.FRA.EU" F6SYS
head -n 1 "$work/fbb/mail/mail.in" | grep -qx 'SP F6AAA@F6FBB.FMLR.FRA.EU' || fail "sysmail: $(head -n 1 "$work/fbb/mail/mail.in")"
tree
hook "" "" F6SYS
[ "$code" -eq 0 ] || fail "without a call the hook exited $code"
[ -e "$work/fbb/mail/mail.in" ] && fail "a report mailed without a call"
grep -q 'no report mailed' "$work/fbb/log/quivant.log" || fail "the log does not say that no report was mailed"

# --- a failed run: its code, its error; the generations pruned all the same -
tree
head -c 19594 /dev/zero > "$work/fbb/wp/wp.sys"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$code" -eq 14 ] || fail "the hook exited $code, not the program's 14"
grep -qx '\*\*\* ERROR 14: Can.t tell the record size of the database\.' "$work/fbb/mail/mail.in" || fail "the mail lacks the error: $(cat "$work/fbb/mail/mail.in")"
grep -q 'exit code 14$' "$work/fbb/mail/mail.in" || fail "the mail lacks the exit code"
[ -f "$work/fbb/wp/wp.W1D" ] && [ ! -f "$work/fbb/wp/wp.W1E" ] || fail "backups not pruned after a failed run"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the maintenance hook does what it says"
