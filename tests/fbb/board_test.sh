#!/bin/bash
# A running FBB board and QUIVANT: Debian's xfbbd reads what QUIVANT writes,
# and QUIVANT keeps its hands off a database a running board works on.
#
#   bash tests/fbb/board_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# Every board is Debian's own xfbbd, started on a throw-away board tree named
# to it by FBBCONF, in a network namespace of its own (`unshare -n`), so that
# its listening sockets (the telnet port of port.sys, the xfbbC console port)
# touch no network and two boards never compete for a port. The system's
# /etc/ax25/fbb and /var/ax25/fbb are never read or written.
#
#  1. The board reads what QUIVANT writes: QUIVANT sorts a made-up 202-byte
#     database while no board runs; the board started on the result reports
#     at start-up that it took in every record QUIVANT kept.
#  2. A running board stops the run: while it runs, QUIVANT refuses its
#     database (exit 10, ERROR 10 naming the board's process) and changes
#     nothing, whether the path is relative to the data directory, absolute
#     from elsewhere, or through a symbolic link to the data directory, and
#     for a board whose working directory is not its data directory (which
#     is then found through FBBCONF and fbb.conf).
#  3. A board of another tree does not stop a run on the first tree (while
#     the same board does stop a run on its own tree).
#  4. The data line of fbb.conf is read as the board reads it: quoted,
#     single-quoted, with a comment after it, in mixed case, with
#     backslashes.
#
# The whole test runs in a PID namespace of its own (`unshare --pid
# --mount-proc`): QUIVANT sees only the boards it starts.
#
# Exit 0 when every check passes, 1 on a failure, 77 (skipped) when xfbbd is
# not installed, the test does not run as root or `unshare -n` or
# `unshare --pid` does not work;
# QUIVANT_FBB_REQUIRED=1 makes a skip a failure.

set -u

if [ $# -ne 2 ]; then
  echo "usage: bash $0 QUIVANT_BINARY WPGEN_BINARY" >&2
  exit 1
fi

RECORDS=3000          # a few thousand: every kind of record wpgen makes
RECORD_SIZE=202       # FBB 7 on 64-bit Linux
TELNET_PORT=6300      # the telnet port of port.sys (189C hexadecimal)
CONSOLE_PORT=3286     # xfbbd's own port for the xfbbC/X consoles (-p)
READY_SECONDS=20      # a board is up in well under a second
STOP_SECONDS=5        # SIGTERM, then SIGKILL
LOG_LIMIT_KB=20480    # no board file, its log included, may grow beyond this

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
QUIVANT=$(absolute "$1")
WPGEN=$(absolute "$2")


XFBBD=$(command -v xfbbd 2>/dev/null) || XFBBD=
[ -n "$XFBBD" ] || { [ -x /usr/sbin/xfbbd ] && XFBBD=/usr/sbin/xfbbd; }
[ -n "$XFBBD" ] && [ -x "$XFBBD" ] || skip "xfbbd is not installed (Debian's fbb package)"
[ "$(id -u)" = 0 ] || skip "the board test needs root (unshare -n)"
# The test runs in a PID namespace of its own with a /proc of its own, so
# that QUIVANT's board and writer checks see only the boards it starts: a
# board of the host, or of another test beside this one, changes nothing.
if [ -z "${QUIVANT_BOARD_TEST_ISOLATED:-}" ]; then
  command -v unshare >/dev/null 2>&1 && unshare --pid --fork --mount-proc true 2>/dev/null ||
    skip "unshare --pid --mount-proc is not available: no process namespace for the test"
  QUIVANT_BOARD_TEST_ISOLATED=1 exec unshare --pid --fork --mount-proc --kill-child bash "$0" "$@"
fi
command -v unshare >/dev/null 2>&1 && unshare -n true 2>/dev/null ||
  skip "unshare -n is not available: no network namespace for the board"
for tool in stdbuf perl timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done


for program in "$QUIVANT" "$WPGEN"; do
  [ -f "$program" ] && [ -x "$program" ] || fatal "$program is not an executable file"
done

# The trees' paths are kept plain (lower case, no blanks) except where a
# check is about such a path.
tmp_base=${TMPDIR:-/tmp}
case $tmp_base in *[A-Z]* | *' '*) tmp_base=/tmp ;; esac
[ ${#tmp_base} -le 100 ] || tmp_base=/tmp
tmp=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  candidate="$tmp_base/quivant-board-$(LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c 12)"
  if mkdir -m 700 "$candidate" 2>/dev/null; then tmp=$candidate; break; fi
done
[ -n "$tmp" ] || { echo "FAIL: cannot make a temporary directory in $tmp_base"; exit 1; }

boards=()        # pids of the boards still running
logs=()          # every board's log, shown when a check failed
cleanup() {
  local rc=$? pid log
  for pid in "${boards[@]}"; do stop_board "$pid"; done
  if [ "$failures" -ne 0 ] || [ "$rc" -ne 0 ]; then
    for log in "${logs[@]}"; do
      [ -e "$log" ] || continue
      echo "--- xfbbd output: ${log#"$tmp"/} (last lines)"
      tr -d '\r' <"$log" | cut -c1-300 | tail -n 120 | sed -e 's/^/    | /'
    done
    for log in "$tmp"/*/var/ERROR.SYS "$tmp"/elsewhere/ERROR.SYS; do
      [ -s "$log" ] && { echo "--- ${log#"$tmp"/}"; sed -e 's/^/    | /' "$log"; }
    done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# ---------------------------------------------------------------------------
# A board tree: ROOT/etc is the configuration directory, ROOT/var the data
# directory, with the directories the package's supervisor (`fbb`, function
# fbb_tree) checks and xfbbd itself looks for. What xfbbd needs beyond them:
# fbb.conf with the seven mandatory keys and every path into the tree (it
# falls back on /var/ax25/fbb for a path not given), port.sys with one port
# (here a telnet port: no radio hardware), langue.sys with one language and
# that language's text file. The package's lib directory (pg, filter, server,
# tool) stays the package's. DATA, if given, is the value of the data line
# (by default ROOT/var).
make_tree() {
  local root=$1 data=${2:-$1/var} i
  make_board_dirs "$root"
  cat >"$root/etc/fbb.conf" <<EOF
# A throw-away board for QUIVANT's tests.
version = FBB7.0.11
callsign = Q0TST.FMLR.FRA.EU
ssid = 1
qraloc = JN03QL
city = Testville
name = Test
sysop = Q0TST
data = $data
config = $root/etc
messages = $root/var/mail
compressed = $root/var/binmail
fbbdos = *,*,$root/var/fbbdos,*,*,*,*,*
yapp = $root/var/fbbdos/yapp
docs = $root/var/docs
import = $root/var/mail/mail.in
EOF
  # One com port, Linux interface (9), at the telnet port's address; TNC 0
  # is the file forward every port.sys has, TNC 1 four telnet channels.
  cat >"$root/etc/port.sys" <<EOF
# FBB7.0.11
#Ports TNCs
 1    1
#Com Interface Adress (Hex) Baud
 1   9         $(printf '%X' "$TELNET_PORT")         0
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode  Freq
 0   0    0   0      0     0     0     0      00/01   ----  File-fwd.
 1   4    1   0      250   2     1     10     00/15   TUY   Telnet
# End of file.
EOF
  printf '%s\n' '# One language: English.' '1 1 1' ENGLISH >"$root/etc/langue.sys"
  # xfbbd 7.0.11 wants exactly 287 texts in a language file (one more is a
  # syntax error at line 288, one less one at the end); these stand in for
  # the package's own.
  for i in $(seq 1 287); do echo "Text $i of the test board.\$W"; done >"$root/etc/lang/english.txt"
}

# A board asks "Creating file ... (Y/N) ?" for every file it lacks at its
# first start and reads each answer with one read(2) of 256 bytes from its
# standard input: a file of Y lines answers a few hundred such questions.
# At its end every further question would be asked again at once, for ever:
# the board's file size limit stops that.
yes Y 2>/dev/null | head -n 32768 >"$tmp/answers"

# The commands run in the board's network namespace before it starts:
# loopback up (with ip, or with the ioctl ip would use), then xfbbd, its
# standard output and error line-buffered.
in_namespace='
if command -v ip >/dev/null 2>&1; then
  ip link set lo up
else
  perl -e '\''use Socket; socket(my $s, AF_INET, SOCK_DGRAM, 0) or die "socket: $!\n";
    my $r = pack("a16 x24", "lo"); ioctl($s, 0x8913, $r) or die "SIOCGIFFLAGS: $!\n";
    ioctl($s, 0x8914, pack("a16 s x22", "lo", unpack("x16 s", $r) | 1)) or die "SIOCSIFFLAGS: $!\n"'\''
fi || echo "board test: loopback not brought up (the board needs none)" >&2
exec stdbuf -oL -eL "$@"'

# start_board NAME CONF CWD: starts xfbbd with FBBCONF=CONF in CWD, its
# output in $tmp/NAME.log; sets board_pid once the board is ready.
start_board() {
  local name=$1 conf=$2 cwd=$3
  local log="$tmp/$name.log"
  logs+=("$log")
  ( cd "$cwd" || exit 1
    ulimit -f "$LOG_LIMIT_KB"
    export FBBCONF=$conf
    exec unshare -n sh -c "$in_namespace" sh "$XFBBD" -p "$CONSOLE_PORT"
  ) <"$tmp/answers" >"$log" 2>&1 &
  board_pid=$!
  boards+=("$board_pid")
  wait_ready "$name" "$board_pid" || fatal "board $name (FBBCONF=$conf, in $cwd) did not start"
}

# The board is ready when its console port listens: a listening socket on
# that port in the board's own network namespace (/proc/PID/net/tcp*), which
# is one of the board's own descriptors (so not a socket of the namespace the
# board was started from, before unshare took it into its own). It is the
# last thing xfbbd sets up, after reading the White Pages, just before
# "xfbbd ready and running ...".
wait_ready() {
  local name=$1 pid=$2 port inodes fd target listening state deadline
  port=$(printf ':%04X' "$CONSOLE_PORT")
  deadline=$((SECONDS + READY_SECONDS))
  while [ "$SECONDS" -lt "$deadline" ]; do
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)
    if [ -z "$state" ] || [ "$state" = Z ]; then
      fail "board $name: xfbbd exited before it was ready"
      return 1
    fi
    inodes=" "
    for fd in /proc/"$pid"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case $target in socket:\[*\]) target=${target#socket:[}; inodes="$inodes${target%]} " ;; esac
    done
    listening=$(awk -v port="$port" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
                  "/proc/$pid/net/tcp" "/proc/$pid/net/tcp6" 2>/dev/null)
    for target in $listening; do
      case $inodes in
        *" $target "*)
          if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != xfbbd ]; then
            fail "board $name: process $pid listens on port $CONSOLE_PORT but is not named xfbbd"
            return 1
          fi
          if [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ]; then
            fail "board $name: xfbbd runs in the test's own network namespace"
            return 1
          fi
          return 0 ;;
      esac
    done
    sleep 0.05
  done
  fail "board $name: xfbbd (process $pid) did not listen on port $CONSOLE_PORT within $READY_SECONDS s"
  return 1
}

# stop_board PID: SIGTERM, SIGKILL after STOP_SECONDS, and wait for it.
stop_board() {
  local pid=$1 state i rest=()
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < STOP_SECONDS * 20; i++)); do
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ] && break
    sleep 0.05
  done
  if [ -n "$state" ] && [ "$state" != Z ]; then
    echo "board test: xfbbd (process $pid) ignored SIGTERM for $STOP_SECONDS s: killed"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  for i in "${boards[@]}"; do [ "$i" = "$pid" ] || rest+=("$i"); done
  boards=("${rest[@]}")
}

# records_read LOG: the count of the board's start-up line "N records
# updated" (White Pages set-up); nothing when there is not exactly one.
records_read() {
  local lines
  lines=$(tr -d '\r' <"$1" | sed -n 's/^[[:space:]]*\([0-9][0-9]*\) records updated[[:space:]]*$/\1/p')
  [ "$(printf '%s\n' "$lines" | grep -c .)" -eq 1 ] && printf '%s\n' "$lines"
}

# snapshot DIR: every entry of DIR with its type, size, modification time,
# inode and contents' checksum.
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y %s %T@ %i\n' | sort &&
   find . -mindepth 1 -type f -exec cksum {} + | sort)
}

show() { tr -d '\r' <"$1" | sed -e 's/^/    | /' | tail -n 20; }

# has_error_10 FILE PATH PID: FILE holds the three lines of ERROR 10 naming
# PATH and the board PID, one after the other.
has_error_10() {
  tr -d '\r' <"$1" |
    awk -v path="             $2" -v board="             process $3 (xfbbd)" '
      two == "*** ERROR 10: Database is open in another program." && one == path && $0 == board { found = 1 }
      { two = one; one = $0 }
      END { exit !found }'
}

# refused LABEL CWD PATH WP_DIR PID: QUIVANT run as `quivant PATH` in CWD
# exits 10 with the three lines of ERROR 10 naming PATH and the board PID (on
# its standard output or its standard error, looked at apart so that the two
# cannot cut into each other's lines), and changes nothing in WP_DIR.
refused() {
  local label=$1 cwd=$2 path=$3 wp_dir=$4 pid=$5 out="$tmp/quivant.out" err="$tmp/quivant.err" rc
  snapshot "$wp_dir" >"$tmp/before.snap"
  cp "$wp_dir/wp.sys" "$tmp/before.sys"
  (cd "$cwd" && timeout 30 "$QUIVANT" "$path") >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -ne 10 ]; then
    fail "$label: quivant $path (in $cwd) exited $rc, not 10, with board $pid running"
    show "$out"; show "$err"
  elif ! has_error_10 "$out" "$path" "$pid" && ! has_error_10 "$err" "$path" "$pid"; then
    fail "$label: quivant's ERROR 10 does not name '$path' and 'process $pid (xfbbd)' on lines of their own, indented 13 blanks"
    show "$out"; show "$err"
  fi
  cmp -s "$wp_dir/wp.sys" "$tmp/before.sys" || fail "$label: quivant changed wp.sys while the board ran"
  snapshot "$wp_dir" >"$tmp/after.snap"
  if ! cmp -s "$tmp/before.snap" "$tmp/after.snap"; then
    fail "$label: quivant changed the WP directory while the board ran:"
    diff "$tmp/before.snap" "$tmp/after.snap" | sed -e 's/^/    | /' | head -n 20
  fi
}

# records FILE: the number of whole records; named FILE: the number of them
# whose callsign is not empty.
records() { echo $(($(stat -c %s "$1") / RECORD_SIZE)); }
named() {
  perl -e 'open my $h, "<:raw", $ARGV[0] or die "$ARGV[0]: $!\n"; local $/ = \$ARGV[1]; my $n = 0;
           while (<$h>) { $n++ if length == $ARGV[1] && substr($_, 0, 1) ne "\0" } print "$n\n"' "$1" "$RECORD_SIZE"
}

# ---------------------------------------------------------------------------
echo "xfbbd: $XFBBD"
A=$tmp/a                      # the tree QUIVANT works on
B=$tmp/b                      # a second board's tree
make_tree "$A"
make_tree "$B"
mkdir "$tmp/elsewhere"        # neither tree
ln -s "$A/var" "$tmp/linked-data"

"$WPGEN" --seed 1993 --order random --record-size "$RECORD_SIZE" "$RECORDS" "$tmp/generated.sys" \
  >"$tmp/wpgen.out" 2>&1 || { show "$tmp/wpgen.out"; fatal "wpgen --record-size $RECORD_SIZE failed"; }
[ "$(stat -c %s "$tmp/generated.sys")" -eq $((RECORDS * RECORD_SIZE)) ] ||
  fatal "wpgen wrote $(stat -c %s "$tmp/generated.sys") bytes for $RECORDS records of $RECORD_SIZE bytes"

# --- The board reads what QUIVANT writes ----------------------------------
# QUIVANT sorts tree A's database, run in the data directory while no board
# runs.
cp "$tmp/generated.sys" "$A/var/wp/wp.sys"
(cd "$A/var" && timeout 30 "$QUIVANT" wp/wp.sys) >"$tmp/quivant.out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { show "$tmp/quivant.out"; fatal "quivant wp/wp.sys exited $rc with no board running"; }
cp "$A/var/wp/wp.sys" "$tmp/sorted.sys"
kept=$(records "$tmp/sorted.sys")
[ $((kept * RECORD_SIZE)) -eq "$(stat -c %s "$tmp/sorted.sys")" ] ||
  fatal "QUIVANT's wp.sys is not a whole number of $RECORD_SIZE-byte records"
[ "$kept" -gt 0 ] || fatal "QUIVANT kept no record of $RECORDS"
named_kept=$(named "$tmp/sorted.sys")
echo "QUIVANT kept $kept of $RECORDS records ($named_kept with a callsign)"

# At start-up xfbbd reads wp.sys a whole record at a time and reports
# "N records updated", N being every whole record it read, whatever the
# record holds: on wpgen's unsorted database (tree B, below) it reports all
# of them, the records without a callsign that QUIVANT erases included (so
# it does on a file of zeros; a cut last record it leaves out). So
# on QUIVANT's output it must report exactly the records QUIVANT kept, and,
# as QUIVANT keeps no record without a callsign, as many as have one.
# The board opens wp.sys read-only for that, closes it and leaves it as it
# was: it does not keep it open (so QUIVANT looks for the board's process,
# not for an open file).
start_board board-a "$A/etc/fbb.conf" "$A/var"
pid_a=$board_pid
read_a=$(records_read "$tmp/board-a.log")
if [ -z "$read_a" ]; then
  fail "board on QUIVANT's output: no single 'N records updated' line at start-up"
elif [ "$read_a" -ne "$kept" ] || [ "$read_a" -ne "$named_kept" ]; then
  fail "board on QUIVANT's output: $read_a records updated, but QUIVANT kept $kept ($named_kept with a callsign)"
else
  echo "board $pid_a read QUIVANT's output: $read_a records updated"
fi
cmp -s "$A/var/wp/wp.sys" "$tmp/sorted.sys" || fail "the board changed QUIVANT's wp.sys at start-up"

# --- A running board stops the run -----------------------------------------
refused "(a) relative path in the data directory" "$A/var" wp/wp.sys "$A/var/wp" "$pid_a"
refused "(b) absolute path from elsewhere" "$tmp/elsewhere" "$A/var/wp/wp.sys" "$A/var/wp" "$pid_a"
refused "(c) path through a link to the data directory" "$tmp/elsewhere" "$tmp/linked-data/wp/wp.sys" \
        "$A/var/wp" "$pid_a"
stop_board "$pid_a"

# (d) A board whose working directory is not its data directory, FBBCONF
# naming tree A's fbb.conf relative to that directory, as the board itself
# opens it.
start_board board-d "../a/etc/fbb.conf" "$tmp/elsewhere"
pid_d=$board_pid
tr -d '\r' <"$tmp/board-d.log" | grep -q -x "data : $A/var" ||
  fail "(d) the board started in another directory does not report $A/var as its data directory"
read_d=$(records_read "$tmp/board-d.log")
[ "${read_d:-none}" = "$kept" ] || fail "(d) the board started in another directory read ${read_d:-no} records, not $kept"
refused "(d) board started in another directory" "$A/var" wp/wp.sys "$A/var/wp" "$pid_d"
stop_board "$pid_d"

# --- A board of another tree -----------------------------------------------
# Board B runs on wpgen's database as it stands: it reads every record of
# it, and it stops a run on its own tree, but not one on tree A, where
# QUIVANT sorts the same database again exactly as before.
cp "$tmp/generated.sys" "$B/var/wp/wp.sys"
start_board board-b "$B/etc/fbb.conf" "$B/var"
pid_b=$board_pid
read_b=$(records_read "$tmp/board-b.log")
named_generated=$(named "$tmp/generated.sys")
if [ "${read_b:-none}" = "$RECORDS" ]; then
  echo "board $pid_b read wpgen's unsorted database: $read_b records updated ($named_generated with a callsign)"
else
  fail "board on wpgen's unsorted database: ${read_b:-no} records updated, not all $RECORDS ($named_generated with a callsign)"
fi
refused "(e) the second board on its own tree" "$B/var" wp/wp.sys "$B/var/wp" "$pid_b"
rm -f "$A"/var/wp/*
cp "$tmp/generated.sys" "$A/var/wp/wp.sys"
(cd "$A/var" && timeout 30 "$QUIVANT" wp/wp.sys) >"$tmp/quivant.out" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then
  fail "(e) quivant on tree A exited $rc while only the board of tree B (process $pid_b) ran"
  show "$tmp/quivant.out"
elif ! cmp -s "$A/var/wp/wp.sys" "$tmp/sorted.sys"; then
  fail "(e) quivant on tree A, with tree B's board running, did not write the sorted database it wrote before"
fi
stop_board "$pid_b"

# --- The data line as the board reads it -----------------------------------
# A board whose fbb.conf spells its data path in a way of its own works
# where xfbbd takes it to be: one pair of double quotes goes, single quotes
# and a "#" after the path are part of it, the case is kept, a backslash is
# a slash. QUIVANT refuses the database there while the board runs, and
# sorts one where a reading of the line other than the board's would have
# put the board.
# data_dirs DIR: what xfbbd keeps under its data directory.
data_dirs() { mkdir -p "$1/wp" "$1/log" "$1/sat" "$1/oldmail" || fatal "cannot make a data directory $1"; }
n=0
while IFS='|' read -r label value works elsewhere; do
  [ -n "$label" ] || continue
  n=$((n + 1))
  root=$tmp/f$n
  value=${value//@/$root}
  works=${works//@/$root}; works=${works//%/$tmp/elsewhere}
  elsewhere=${elsewhere//@/$root}
  make_tree "$root" "$value"
  data_dirs "$works"
  cp "$tmp/sorted.sys" "$works/wp/wp.sys"
  start_board "board-f$n" "$root/etc/fbb.conf" "$tmp/elsewhere"
  pid_f=$board_pid
  read_f=$(records_read "$tmp/board-f$n.log")
  [ "${read_f:-none}" = "$kept" ] ||
    fail "(f) $label: the board read ${read_f:-no} records of $works/wp/wp.sys, not $kept"
  refused "(f) $label" "$tmp/elsewhere" "$works/wp/wp.sys" "$works/wp" "$pid_f"
  if [ -n "$elsewhere" ]; then
    data_dirs "$elsewhere"
    cp "$tmp/generated.sys" "$elsewhere/wp/wp.sys"
    (cd "$tmp/elsewhere" && timeout 30 "$QUIVANT" "$elsewhere/wp/wp.sys") >"$tmp/quivant.out" 2>&1
    rc=$?
    if [ "$rc" -ne 0 ]; then
      fail "(f) $label: quivant on $elsewhere/wp/wp.sys exited $rc while only a board of $works ran"
      show "$tmp/quivant.out"
    fi
  fi
  stop_board "$pid_f"
done <<'CASES'
quoted|"@/var"|@/var|
single-quoted|'@/var'|%/'@/var'|@/var
commented|@/var # c|@/var # c|@/var
mixed case|@/Up/Var|@/Up/Var|@/up/var
backslashes|@\var|@/var|@\var
CASES

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASSED"
exit 0
