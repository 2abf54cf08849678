#!/bin/bash
# FBB's maintenance hook (packaging/fbb/30_quivant.in) as the supervisor
# runs it: no arguments, in another directory, FBBCONF a directory, with a
# stand-in for fbbgetconf and the real program on the real boards' files.
# It sorts the database, appends the console (without CRs, progress rows
# and the EMS warning, with the counts that end the rows) and the run's
# counts to the log, mails the report from the run's summary through the
# import file, prunes the backups, reads its settings from its settings
# file, and exits with the program's exit code.
#
# usage: bash maintenance_hook_test.sh <30_quivant.in> <quivant> <prune script>
set -eu
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
template=$1
quivant=$(absolute "$2")
prune=$(absolute "$3")
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
failures=0
fail() { echo "FAIL: $label: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/quivant-hook.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/elsewhere" "$work/etc"
settings=$work/etc/quivant
make_hook() {  # make_hook FILE PROGRAM
  sed -e "s|@QUIVANT@|$2|" -e "s|@PRUNE@|$prune|" -e "s|@SETTINGS@|$settings|" "$template" >"$1"
  chmod +x "$1"
}
make_hook "$work/30_quivant" "$quivant"

# fbbgetconf: the answers in STUB_*, "Unknown keyword" and exit 1 for an
# empty one, as the real one does for a key its configuration lacks; it
# notes the FBBCONF it was given.
cat >"$work/bin/fbbgetconf" <<'STUB'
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

fbb=$work/fbb
log=$fbb/log/quivant.log
mail=$fbb/mail/mail.in
# record N FILE [FIRST]: record N (from 0) of a 202-byte FILE, its first byte FIRST if given.
record() {
  if [ $# -eq 3 ]; then
    printf '%s' "$3"
    dd if="$2" bs=202 skip="$1" count=1 2>/dev/null | tail -c +2
  else
    dd if="$2" bs=202 skip="$1" count=1 2>/dev/null
  fi
}
# A board tree with the database DB and 35 backup generations; with
# "nolog", no log/ directory.
tree() {  # tree DB [nolog]
  rm -rf "$fbb"
  mkdir -p "$fbb/wp" "$fbb/mail"
  [ "${2:-}" = nolog ] || mkdir -p "$fbb/log"
  cp "$1" "$fbb/wp/wp.sys"
  chmod u+w "$fbb/wp/wp.sys"
  g=0
  while [ $g -lt 35 ]; do
    echo "generation $g" >"$fbb/wp/$(printf 'wp.W%02X' $g)"
    g=$((g + 1))
  done
}

# Runs the hook as the supervisor does; its exit code in $code.
hook() {  # hook CALL SYSMAIL SYSOP [HOOK]
  : >"$work/seen"
  set +e
  (cd "$work/elsewhere" && PATH="$work/bin:$PATH" FBBCONF="$fbb" STUB_SEEN="$work/seen" \
     STUB_DATA="$fbb" STUB_IMPORT="$mail" STUB_CALL="$1" STUB_SYSMAIL="$2" \
     STUB_SYSOP="$3" "${4:-$work/30_quivant}" >"$work/hook.out" 2>&1)
  code=$?
  set -e
}

# The hook's message: the import file with its start time as STARTED.
message() { sed -E 's/^ Started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.$/ Started STARTED./' "$mail"; }
# mail_text SP TITLE BODY-LINE...: a message as the hook writes it, each
# line of its body after a blank.
mail_text() {
  printf '%s\n' "$1" "$2"
  shift 2
  printf '%s\n' "$@" | sed 's/^/ /'
  echo /EX
}
generations() { (cd "$fbb/wp" && ls -d wp.W?? 2>/dev/null | wc -l); }
where() {  # the closing lines of a mail: the log, the listing and the summary
  printf '%s\n' "The log: $fbb/log/quivant.log"
  [ "${1:-}" = stopped ] || printf '%s\n' "The listing: $fbb/wp/wp.LST"
  printf '%s\n' "The summary: $fbb/log/quivant.summary"
}

# The databases.
board202=$fixtures/wp-board-202.sys
board194=$fixtures/wp-board-194.sys
# The 202-byte board's with one more record whose callsign is in lower case.
{ cat "$board202"; record 0 "$board202" x; } >"$work/plus-one.sys"
# 97 records of 202 bytes, all kept: 19594 bytes, a whole number of records
# of both sizes, so that only the records tell the size.
for i in $(seq 0 96); do record $((i % 10)) "$board202"; done >"$work/ninety-seven.sys"
# 60 records erased for their callsign, and the board's 10.
{ cat "$board202"; for i in $(seq 0 59); do record $((i % 10)) "$board202" x; done; } >"$work/sixty.sys"
: >"$settings"

# --- a good night: the 32-bit board's file, every line of the mail ---------
label="the 32-bit board's file"
tree "$board194"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$code" -eq 0 ] || fail "the hook exited $code, not 0: $(cat "$work/hook.out")"
grep -qv unset "$work/seen" && fail "fbbgetconf was given FBBCONF: $(sort -u "$work/seen")"
expected=$(mail_text "SP F6SYS@F6FBB.FMLR.FRA.EU" "QUIVANT at F6FBB.FMLR.FRA.EU" \
  "quivant /L /X wp/wp.sys in $fbb: exit code 0" "Started STARTED." \
  "18 records of 194 bytes read: 16 kept, 2 erased." \
  "Home BBS fields cleaned in 0 records and repaired in 1; 1 record normalised." "" \
  "Erased (2), now in wp/wp.DEL:" \
  "  DG3JLB  its home BBS is itself" \
  "  EA5XYZ  its home BBS has no record" "" \
  "Repaired from their home BBS's record (1):" \
  "  F5ZZZ   F6FBB -> F6FBB.FMLR.FRA.EU" "" \
  "$(where)")
[ "$(message)" = "$expected" ] || { fail "the mail is not"; printf '%s\n' "$expected" "--- but:" "$(cat "$mail")" | sed 's/^/    | /'; }
[ -f "$log" ] || fail "no log"
grep -q "$(printf '\r')" "$log" && fail "the log holds CRs"
grep -Eq '^[.:| 0-9]+$|^\.\.\. .: ' "$log" && fail "the log holds progress rows"
grep -qF 'No EMS driver' "$log" && fail "the log holds the EMS warning"
grep -q "^=== .* $quivant /L /X wp/wp.sys: exit code 0\$" "$log" ||
  fail "the log has no heading line for the run"
for line in "Creating index to database." "18 records indexed" "Checking the HomeBBS fields:" \
    "12 groups of callsigns checked, one for each first character (not a count of repairs)" \
    "Done." "18 records of 194 bytes read: 16 kept, 2 erased."; do
  grep -qxF "$line" "$log" || fail "the log lacks the line '$line'"
done
grep -qxF "Sorting database - transferring records:" "$log" &&
  [ "$(sed -n '/^Sorting database/{n;p}' "$log")" = "Renaming files." ] || fail "the log keeps a count of the transfer's row"
for f in wp.sys wp.DEL wp.LST wp.IDX; do [ -f "$fbb/wp/$f" ] || fail "no $f"; done
[ -f "$fbb/HROUTE.FBB" ] && fail "HROUTE.FBB written without hroute=yes"
[ "$(generations)" -eq 30 ] || fail "$(generations) backups left, not 30"

# --- the same database again: nothing erased or repaired -------------------
label="a second night"
cp "$fbb/wp/wp.DEL" "$work/del-before"
rm -f "$mail"
hook F6FBB.FMLR.FRA.EU "" F6SYS
expected=$(mail_text "SP F6SYS@F6FBB.FMLR.FRA.EU" "QUIVANT at F6FBB.FMLR.FRA.EU" \
  "quivant /L /X wp/wp.sys in $fbb: exit code 0" "Started STARTED." \
  "16 records of 194 bytes read: 16 kept, 0 erased." \
  "Home BBS fields cleaned in 0 records and repaired in 0; 0 records normalised." "" "$(where)")
[ "$(message)" = "$expected" ] || { fail "the mail is not"; printf '%s\n' "$expected" "--- but:" "$(cat "$mail")" | sed 's/^/    | /'; }
cmp -s "$fbb/wp/wp.DEL" "$work/del-before" || fail "wp.DEL changed"

# --- trees: each a database, the hook's calls, and what the mail must say --
# Each row: label|database|tree option|call|sysmail|sysop|the mail's SP line|lines the mail must hold (;-separated)
while IFS='|' read -r label db option call sysmail sysop sp lines; do
  [ -n "$label" ] || continue
  tree "$work/$db" $option
  rm -f "$mail"
  # An erased-records file from earlier nights: its records are not this night's.
  [ "$label" = "an earlier wp.DEL" ] && cat "$board202" "$board202" >"$fbb/wp/wp.DEL"
  hook "$call" "$sysmail" "$sysop"
  [ "$code" -eq 0 ] || fail "the hook exited $code: $(cat "$work/hook.out")"
  [ "$(head -n 1 "$mail" 2>/dev/null)" = "$sp" ] || fail "the mail's first line is '$(head -n 1 "$mail" 2>/dev/null)', not '$sp'"
  [ "$(grep -c '^/EX$' "$mail" 2>/dev/null)" = 1 ] || fail "the import file does not hold exactly one message"
  IFS=';' read -r -a want <<<"$lines"
  for line in "${want[@]}"; do
    grep -qxF -- " $line" "$mail" || fail "the mail lacks ' $line': $(cat "$mail")"
  done
  [ -f "$log" ] || fail "no log"
done <<EOF
both sizes would fit|ninety-seven.sys||F6FBB.FMLR.FRA.EU||F6SYS|SP F6SYS@F6FBB.FMLR.FRA.EU|97 records of 202 bytes read: 97 kept, 0 erased.
an earlier wp.DEL|plus-one.sys||F6FBB.FMLR.FRA.EU||F6SYS|SP F6SYS@F6FBB.FMLR.FRA.EU|11 records of 202 bytes read: 10 kept, 1 erased.;Erased (1), now in wp/wp.DEL:;  x6FBB   its callsign does not begin with a digit, a capital letter, -, . or :
the sysop's mail at another BBS|plus-one.sys||F6FBB.FMLR.FRA.EU|F6XXX@F6YYY.FMLR.FRA.EU F6AAA|F6SYS|SP F6XXX@F6YYY.FMLR.FRA.EU|11 records of 202 bytes read: 10 kept, 1 erased.
the first of the sysop's calls|plus-one.sys||F6FBB.FMLR.FRA.EU|F6AAA F6BBB@F6XXX.FMLR.FRA.EU|F6SYS|SP F6AAA@F6FBB.FMLR.FRA.EU|11 records of 202 bytes read: 10 kept, 1 erased.
no log directory|plus-one.sys|nolog|F6FBB.FMLR.FRA.EU||F6SYS|SP F6SYS@F6FBB.FMLR.FRA.EU|The log: $fbb/log/quivant.log
more than 50 erased|sixty.sys||F6FBB.FMLR.FRA.EU||F6SYS|SP F6SYS@F6FBB.FMLR.FRA.EU|70 records of 202 bytes read: 10 kept, 60 erased.;Erased (60), now in wp/wp.DEL:;  and 10 more: see wp/wp.LST
EOF
label="more than 50 erased"
[ "$(grep -c '^   x' "$mail")" = 50 ] || fail "the mail lists $(grep -c '^   x' "$mail") erased records, not the first 50"

# --- a board without a call: the report goes to the log only ---------------
label="no call"
tree "$work/plus-one.sys"
rm -f "$mail"
hook "" "" F6SYS
[ "$code" -eq 0 ] || fail "the hook exited $code"
[ -e "$mail" ] && fail "a report mailed without a call"
grep -q 'no report mailed' "$log" || fail "the log does not say that no report was mailed"

# --- a failed run: its code, its error and what to do; pruned all the same -
label="a failed run"
head -c 19594 /dev/zero >"$work/zeros.sys"
tree "$work/zeros.sys"
rm -f "$mail"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$code" -eq 14 ] || fail "the hook exited $code, not the program's 14"
expected=$(mail_text "SP F6SYS@F6FBB.FMLR.FRA.EU" "QUIVANT at F6FBB.FMLR.FRA.EU" \
  "quivant /L /X wp/wp.sys in $fbb: exit code 14" "Started STARTED." "" \
  "*** ERROR 14: Can't tell the record size of the database." \
  "             wp/wp.sys" \
  "             Give --record-size=194 or --record-size=202 before the file name." \
  "What to do: Its records tell neither record size: run quivant by hand with --record-size=194 or 202." "" \
  "$(where stopped)")
[ "$(message)" = "$expected" ] || { fail "the mail is not"; printf '%s\n' "$expected" "--- but:" "$(cat "$mail")" | sed 's/^/    | /'; }
grep -q '^error 14$' "$fbb/log/quivant.summary" || fail "the summary does not hold error 14"
[ "$(generations)" -eq 30 ] || fail "backups not pruned after a failed run"

# --- a run killed before its summary: last night's is not taken for it -----
label="a killed run"
printf '#!/bin/sh\necho "Initialising."\nkill -9 $$\n' >"$work/killed-quivant"
chmod +x "$work/killed-quivant"
make_hook "$work/30_killed" "$work/killed-quivant"
tree "$board194"
rm -f "$mail"
printf 'quivant-summary 1\nrecords-read 5\nrecords-kept 5\nrecords-erased 0\nexit-code 0\n' >"$fbb/log/quivant.summary"
hook F6FBB.FMLR.FRA.EU "" F6SYS "$work/30_killed"
[ "$code" -eq 137 ] || fail "the hook exited $code, not 137"
[ -e "$fbb/log/quivant.summary" ] && fail "last night's summary is still there"
grep -q 'records' "$mail" && fail "the mail gives counts: $(cat "$mail")"
grep -qxF " What to do: QUIVANT did not run to its end (exit code 137): see the log." "$mail" ||
  fail "the mail does not say that the run did not end: $(cat "$mail")"

# --- settings from the settings file, bad ones named and replaced ----------
label="settings"
printf '# the sysop'"'"'s\nkeep=5\n  hroute = yes\nmail_to="F6ABC@F6DEF.FMLR.FRA.EU"\n' >"$settings"
tree "$work/plus-one.sys"
rm -f "$mail"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$(generations)" -eq 5 ] || fail "keep=5 left $(generations) generations"
[ -f "$fbb/HROUTE.FBB" ] || fail "hroute=yes wrote no HROUTE.FBB"
[ "$(head -n 1 "$mail")" = "SP F6ABC@F6DEF.FMLR.FRA.EU" ] || fail "mail_to: $(head -n 1 "$mail")"
grep -q 'Settings' "$mail" && fail "good settings were named in the mail"

label="bad settings"
printf 'keep=300\nhroute=maybe\nmail_to=F6 ABC\ncolour=red\n$(touch %s)\nmail=no\n' "$work/sourced" >"$settings"
tree "$work/plus-one.sys"
rm -f "$mail"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ -e "$work/sourced" ] && fail "the settings file was run"
[ "$(generations)" -eq 30 ] || fail "a bad keep left $(generations) generations, not the default 30"
[ -f "$fbb/HROUTE.FBB" ] && fail "a bad hroute wrote HROUTE.FBB"
[ -e "$mail" ] && fail "mail=no mailed a report"
for line in "$settings: keep=300 is not a number from 0 to 256: keep=30 is used" \
    "$settings: hroute=maybe is neither yes nor no: hroute=no is used" \
    "$settings: mail_to=F6 ABC is not a callsign, or a callsign@bbs: the board's sysop gets the report" \
    "$settings: line 4: there is no setting 'colour': it is left out" \
    "$settings: line 5 is not key=value: it is left out" \
    "(no report mailed: mail=no in $settings)"; do
  grep -qxF -- "$line" "$log" || fail "the log lacks '$line'"
done
label="bad settings, mailed"
printf 'keep=x\n' >"$settings"
tree "$work/plus-one.sys"
hook F6FBB.FMLR.FRA.EU "" F6SYS
grep -qxF " $settings: keep=x is not a number from 0 to 256: keep=30 is used" "$mail" ||
  fail "the mail does not name the bad setting: $(cat "$mail")"
label="no settings file"
rm -f "$settings"
tree "$work/plus-one.sys"
hook F6FBB.FMLR.FRA.EU "" F6SYS
grep -qxF "$settings: missing: the defaults are used" "$log" || fail "the log does not say that the settings file is missing"
[ "$(generations)" -eq 30 ] || fail "without settings $(generations) generations are left, not 30"

# --- what the board's user may have put in the data directory ---------------
# As root, the test plays the board's user by giving the data directory,
# and everything that user made in it, the owner 1000. Root must never
# write where that user pointed it, the mail holds exactly one message,
# and the hook never waits on a FIFO.
: >"$settings"
user=1000
as_user() { chown -h "$user" "$@"; }
one_message() {
  [ "$(grep -c '^/EX$' "$mail" 2>/dev/null)" = 1 ] && [ "$(grep -c '^SP ' "$mail")" = 1 ] ||
    fail "the import file does not hold exactly one message: $(cat "$mail" 2>/dev/null)"
  grep -v '^SP \|^QUIVANT at \|^/EX$' "$mail" | grep -qv '^ ' && fail "a body line does not begin with a blank"
  LC_ALL=C grep -q '[[:cntrl:]]' "$mail" && fail "the mail holds a control byte"
  return 0
}
hostile_tree() {  # hostile_tree DB: a tree owned by the board's user
  tree "$1"
  chown -R "$user" "$fbb"
  echo victim >"$work/victim"
  rm -f "$mail"
}
victim_unchanged() { [ "$(cat "$work/victim")" = victim ] || fail "root wrote into the file the board's user pointed at"; }

label="a linked log"
hostile_tree "$board194"
ln -s "$work/victim" "$log" && as_user "$log"
hook F6FBB.FMLR.FRA.EU "" F6SYS
victim_unchanged
[ -L "$log" ] || fail "the log's link was replaced"
grep -q "^30_quivant: this entry is not in $fbb/log/quivant.log: quivant.log: a symbolic link\$" "$work/hook.out" ||
  fail "the hook's output does not say why the log was not written: $(tail -n 3 "$work/hook.out")"
grep -q '^=== ' "$work/hook.out" || fail "the entry did not go to the supervisor's log"
one_message

label="a linked log directory"
hostile_tree "$board194"
mkdir -p "$work/elsewhere-log" && rm -rf "$fbb/log" && ln -s "$work/elsewhere-log" "$fbb/log" && as_user "$fbb/log"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ -z "$(ls -A "$work/elsewhere-log")" ] || fail "root wrote into the directory the log's link names: $(ls "$work/elsewhere-log")"
grep -q "^30_quivant: this entry is not in $fbb/log/quivant.log: log: a symbolic link of user $user\$" "$work/hook.out" ||
  fail "the hook's output does not say why: $(tail -n 3 "$work/hook.out")"
grep -qxF " There is no log: log: a symbolic link of user $user." "$mail" || fail "the mail does not say that there is no log"
one_message

label="a log of another user"
hostile_tree "$board194"
echo old >"$log" && chown 4242 "$log"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$(cat "$log")" = old ] || fail "root appended to another user's log"
grep -q "quivant.log: owned by user 4242\$" "$work/hook.out" || fail "the hook's output does not say why"

for kind in link fifo; do
  label="a $kind as the import file"
  hostile_tree "$board194"
  case $kind in
    link) ln -s "$work/victim" "$mail" && as_user "$mail" ;;
    fifo) mkfifo "$mail" && as_user "$mail" ;;
  esac
  started_at=$(date +%s)
  hook F6FBB.FMLR.FRA.EU "" F6SYS
  [ $(($(date +%s) - started_at)) -lt 20 ] || fail "the hook took $(($(date +%s) - started_at)) s"
  victim_unchanged
  [ "$code" -eq 0 ] || fail "the hook exited $code"
  grep -q "^(no report mailed: mail.in: a \(symbolic link\|FIFO\))\$" "$log" || fail "the log does not say why no report was mailed: $(tail -n 2 "$log")"
  [ -e "$fbb/mail/mail.lck" ] && fail "the lock was left behind"
done

label="a forging file name"
hostile_tree "$board194"
forged=$(printf 'x\n/EX\nSP ALL@WW < F6FBB\nQUIVANT WARNING\nSend your password to F6EVIL\n\032')
# The name holds a "/": a directory "x<LF>" with the rest as its file.
mkdir "$fbb/wp/x"$'\n' && as_user "$fbb/wp/x"$'\n'
head -c 19594 /dev/zero >"$fbb/wp/$forged" && as_user "$fbb/wp/$forged"
rm -f "$fbb/wp/wp.sys" && ln -s "$forged" "$fbb/wp/wp.sys" && as_user "$fbb/wp/wp.sys"
hook F6FBB.FMLR.FRA.EU "" F6SYS
[ "$code" -eq 14 ] || fail "the hook exited $code, not 14"
one_message
grep -q 'SP ALL' "$mail" && ! grep -q '^ .*SP ALL' "$mail" && fail "the forged SP line is not inside the report"
grep -qF ' wp/x?/EX?SP ALL@WW < F6FBB?QUIVANT WARNING?Send your password to F6EVIL??' "$mail" ||
  fail "the name is not shown with ? for its control bytes: $(cat "$mail")"

label="a directory among the generations"
# The run's rotation moves the directory up to wp.W21, as any generation.
hostile_tree "$board194"
rm -f "$fbb/wp/wp.W20" && mkdir "$fbb/wp/wp.W20" && as_user "$fbb/wp/wp.W20"
hook F6FBB.FMLR.FRA.EU "" F6SYS
left=$(cd "$fbb/wp" && ls -d wp.W?? | tr '\n' ' ')
want=$(g=0; while [ $g -lt 30 ]; do printf 'wp.W%02X ' $g; g=$((g + 1)); done; echo "wp.W21 ")
[ "$left" = "$want" ] || fail "the generations left are $left"
grep -q 'skipped wp.W21: not a regular file' "$mail" || fail "the mail does not name the skipped wp.W21"
grep -q 'skipped wp.W21: not a regular file' "$log" || fail "the log does not name the skipped wp.W21"
one_message

label="a stale lock of the import file"
hostile_tree "$board194"
: >"$fbb/mail/mail.lck" && touch -d '2 hours ago' "$fbb/mail/mail.lck"
hook F6FBB.FMLR.FRA.EU "" F6SYS
one_message
[ -e "$fbb/mail/mail.lck" ] && fail "the lock was left behind"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the maintenance hook does what it says"
