#!/bin/sh
# The nightly-job examples in doc/examples do what their comments say.
#
# quivant.cron: its command runs in a scratch tree (the placeholder paths
# replaced) with stand-ins for systemctl and quivant on PATH: it changes into
# the board's directory, stops the board, appends quivant's output to the
# log, starts the board again whatever quivant's exit code, and prints
# (which cron mails) only when something failed.
# quivant.service and quivant.timer: the settings that make the same happen.
#
# usage: sh nightly_examples_test.sh <doc/examples>
set -eu
examples=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/quivant-nightly.XXXXXX")
trap 'rm -rf "$work"' EXIT

board_dir=/var/ax25/fbb
board_unit=fbb.service
database=/var/ax25/fbb/wp/wp.sys
log=/var/log/quivant.log

for file in quivant.cron quivant.service quivant.timer; do
  grep -q 'CHANGE THIS' "$examples/$file" || fail "$file marks no placeholder with CHANGE THIS"
done

# --- quivant.cron ---------------------------------------------------------
jobs=$(grep -v '^[[:space:]]*#' "$examples/quivant.cron" | grep -v '^[[:space:]]*$' \
       | grep -v '^[A-Z_]*=' || true)
[ "$(printf '%s\n' "$jobs" | wc -l)" -eq 1 ] || fail "quivant.cron should hold one job, it holds: $jobs"
# minute hour day month weekday user command
set -f
set -- $jobs
set +f
[ $# -ge 7 ] || fail "quivant.cron: the job has no command: $jobs"
[ "$6" = root ] || fail "quivant.cron: the job runs as '$6', not root"
command=$(printf '%s\n' "$jobs" | sed 's/^[[:space:]]*\([^[:space:]]\{1,\}[[:space:]]\{1,\}\)\{6\}//')
case $command in
  *%*) fail "quivant.cron: cron turns % in a command into a new line" ;;
esac
grep -q '^SHELL=/bin/sh$' "$examples/quivant.cron" || fail "quivant.cron does not set SHELL=/bin/sh"
for placeholder in "$board_dir" "$board_unit" "$database" "$log"; do
  case $command in
    *"$placeholder"*) ;;
    *) fail "quivant.cron: the command does not use $placeholder" ;;
  esac
done

# Stand-ins: systemctl and quivant write what they were asked to a calls
# file; quivant prints console lines with CR LF and a line on stderr, and
# ends with $QUIVANT_EXIT; systemctl fails where $SYSTEMCTL_FAILS says.
mkdir -p "$work/bin"
cat > "$work/bin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >> "$CALLS"
case " $* " in
  *" ${SYSTEMCTL_FAILS:-none} "*) echo "Failed to $1 $2: Unit not found." >&2; exit 5 ;;
esac
EOF
cat > "$work/bin/quivant" <<'EOF'
#!/bin/sh
echo "quivant $* in $(pwd)" >> "$CALLS"
printf 'QUIVANT FBB White Pages Sort/Analysis\r\nDone.\r\n'
echo "a line on stderr" >&2
exit "${QUIVANT_EXIT:-0}"
EOF
chmod +x "$work/bin/systemctl" "$work/bin/quivant"

# CASE  DIRECTORY-EXISTS  SYSTEMCTL-FAILS  QUIVANT-EXIT  CALLS  MAILED
# CALLS: s = stop, q = quivant, t = start; MAILED: what cron would mail.
cases='
success     yes  none   0    sqt  nothing
error-6     yes  none   6    sqt  quivant failed with exit code 6, see LOG
error-101   yes  none   101  sqt  quivant failed with exit code 101, see LOG
no-stop     yes  stop   0    s    Failed to stop BOARD: Unit not found.
no-start    yes  start  0    sqt  Failed to start BOARD: Unit not found.
no-board    no   none   0    -    *cd*
'
printf '%s\n' "$cases" > "$work/cases"
ran=0
while read -r name exists fails code calls mailed; do
  [ -n "$name" ] || continue
  ran=$((ran + 1))
  root="$work/$name"
  mkdir -p "$root/var/log"
  if [ "$exists" = yes ]; then mkdir -p "$root$board_dir/wp"; fi
  job=$(printf '%s\n' "$command" | sed "s#$board_dir#$root$board_dir#g; s#$log#$root$log#g")
  out=$(cd "$work" && CALLS="$root/calls" SYSTEMCTL_FAILS=$fails QUIVANT_EXIT=$code \
        PATH="$work/bin:$PATH" sh -c "$job" 2>&1 < /dev/null) || true

  want_calls=""
  case $calls in *s*) want_calls="systemctl stop $board_unit" ;; esac
  case $calls in *q*) want_calls="$want_calls
quivant /H /L /X $root$database in $root$board_dir" ;; esac
  case $calls in *t*) want_calls="$want_calls
systemctl start $board_unit" ;; esac
  got_calls=$(cat "$root/calls" 2> /dev/null || true)
  [ "$got_calls" = "$(printf '%s\n' "$want_calls" | sed '/^$/d')" ] \
    || fail "cron $name: the calls were
$got_calls
and should be
$want_calls"

  want_mail=$(printf '%s\n' "$mailed" | sed "s#LOG#$root$log#; s#BOARD#$board_unit#")
  if [ "$mailed" = nothing ]; then
    [ -z "$out" ] || fail "cron $name: printed (cron would mail) '$out'"
  else
    case $out in
      $want_mail) ;;
      *) fail "cron $name: printed '$out', not '$want_mail'" ;;
    esac
  fi

  case $calls in
    *q*)
      # The log gets the date, quivant's console lines as they were (CR LF)
      # and its error output.
      if ! grep -q "$(printf 'Done.\r')" "$root$log" || ! grep -q 'a line on stderr' "$root$log" \
         || [ "$(wc -l < "$root$log")" -ne 4 ]; then
        fail "cron $name: the log holds
$(cat "$root$log" 2> /dev/null)"
      fi ;;
  esac
done < "$work/cases"
[ "$ran" -eq 6 ] || fail "$ran cron cases ran, not 6"

# --- quivant.service and quivant.timer -------------------------------------
# KEY=VALUE lines of one section of a unit file.
section() {  # FILE SECTION
  awk -v want="[$2]" '/^\[/ { inside = ($0 == want); next }
                      inside && /^[A-Za-z]+=/ { print }' "$1"
}
expect() {  # FILE SECTION LINE
  section "$1" "$2" | grep -qxF "$3" || fail "$(basename "$1") [$2] lacks $3"
}
service="$examples/quivant.service"
timer="$examples/quivant.timer"
expect "$service" Service "Type=oneshot"
expect "$service" Service "WorkingDirectory=$board_dir"
expect "$service" Service "ExecStartPre=systemctl stop $board_unit"
expect "$service" Service "ExecStart=/usr/bin/quivant /H /L /X $database"
expect "$service" Service "ExecStopPost=systemctl start $board_unit"
expect "$service" Service "StandardOutput=append:$log"
expect "$service" Service "StandardError=append:$log"
# The board is stopped before quivant starts: no ExecStart before the stop.
first=$(section "$service" Service | grep '^Exec' | head -n 1)
[ "$first" = "ExecStartPre=systemctl stop $board_unit" ] \
  || fail "quivant.service: the first command is '$first', not the board's stop"
# A start of the board anywhere but ExecStopPost= would be skipped when
# quivant fails.
starts=$(section "$service" Service | grep -c "systemctl start" || true)
[ "$starts" -eq 1 ] || fail "quivant.service starts the board $starts times"
[ -z "$(section "$service" Install)" ] || fail "quivant.service is meant to be started by its timer only"
expect "$timer" Timer "Persistent=true"
expect "$timer" Install "WantedBy=timers.target"
calendar=$(section "$timer" Timer | sed -n 's/^OnCalendar=//p')
case $calendar in
  *-*-*" "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] | daily) ;;
  *) fail "quivant.timer: OnCalendar='$calendar' is not once a day" ;;
esac

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "nightly examples: the cron job in 6 cases, the service and the timer"
