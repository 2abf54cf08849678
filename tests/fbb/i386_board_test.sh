#!/bin/bash
# The 32-bit board's own tools on QUIVANT's 194-byte output.
#
#   bash tests/fbb/i386_board_test.sh QUIVANT_BINARY WPGEN_BINARY FIXTURE_DIR
#
# A 32-bit board (Debian's fbb for i386) stores its White Pages in 194-byte
# records. Its programs come from Debian's i386 packages unpacked into a
# private root (QUIVANT_FBB_I386_ROOT, by default /var/cache/quivant/fbb-i386/root,
# where .ci/run puts it): fbb, libax25, libc6, libncurses6, libtinfo6 and
# libgcc-s1, each `dpkg-deb -x`'d, nothing installed. Each program runs
# through that root's own dynamic loader and libraries, in a mount and
# network namespace of its own (`unshare -m -n`), on a throw-away board tree
# named to it by FBBCONF: the system's /etc/ax25/fbb and /var/ax25/fbb are
# never read or written, and the amd64 board stays as it is.
#
#  1. The 32-bit board's own file (FIXTURE_DIR/wp-board-194.sys): QUIVANT,
#     told no record size, reads it as 194 bytes, keeps 16 records and
#     erases DG3JLB and EA5XYZ, with every date and SEEN as they were; the
#     board's `epurwp 40 90` reads all 16 (their dates moved to yesterday)
#     and deletes none; its xfbbd starts on QUIVANT's output with
#     "16 records updated".
#  2. A wpgen database of 194-byte records: epurwp counts every record of
#     QUIVANT's output that has a callsign, and xfbbd starts on it with
#     "N records updated", N the records QUIVANT kept.
#
# Exit 0 when every check passes, 1 on a failure, 77 (skipped) when the
# root is missing, the test does not run as root, `unshare -m -n` does not
# work or the kernel cannot run 32-bit programs; QUIVANT_FBB_REQUIRED=1
# makes a skip a failure.

set -u

if [ $# -ne 3 ]; then
  echo "usage: bash $0 QUIVANT_BINARY WPGEN_BINARY FIXTURE_DIR" >&2
  exit 1
fi

RECORDS=3000
CONSOLE_PORT=3287     # xfbbd's console port, in its own network namespace
READY_SECONDS=20

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
QUIVANT=$(absolute "$1")
WPGEN=$(absolute "$2")
FIXTURE=$(absolute "$3")/wp-board-194.sys
ROOT=${QUIVANT_FBB_I386_ROOT:-/var/cache/quivant/fbb-i386/root}

LOADER=$ROOT/lib/ld-linux.so.2
LIBS=$ROOT/lib/i386-linux-gnu:$ROOT/usr/lib/i386-linux-gnu:$ROOT/usr/lib  # libax25 is in usr/lib
XFBBD=$ROOT/usr/sbin/xfbbd
EPURWP=$ROOT/usr/lib/i386-linux-gnu/fbb/tool/epurwp
for f in "$LOADER" "$XFBBD" "$EPURWP"; do
  [ -f "$f" ] || skip "the i386 board is not unpacked in $ROOT (no ${f#"$ROOT"}): .ci/run unpacks it"
done
[ "$(id -u)" = 0 ] || skip "the i386 board test needs root (unshare -m -n)"
command -v unshare >/dev/null 2>&1 && unshare -m -n true 2>/dev/null ||
  skip "unshare -m -n is not available: no namespaces for the board"
"$LOADER" --version </dev/null >/dev/null 2>&1 ||
  skip "this kernel cannot run the i386 board's programs"
for tool in perl timeout; do command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"; done
for program in "$QUIVANT" "$WPGEN"; do
  [ -f "$program" ] && [ -x "$program" ] || fatal "$program is not an executable file"
done
[ -r "$FIXTURE" ] || fatal "the 32-bit board's file $FIXTURE is missing"

# FBB lower-cases the data path it reads from fbb.conf: lower-case paths only.
tmp_base=${TMPDIR:-/tmp}
case $tmp_base in *[A-Z]* | *' '*) tmp_base=/tmp ;; esac
tmp=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  candidate="$tmp_base/quivant-i386-$(LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c 12)"
  if mkdir -m 700 "$candidate" 2>/dev/null; then tmp=$candidate; break; fi
done
[ -n "$tmp" ] || { echo "FAIL: cannot make a temporary directory in $tmp_base"; exit 1; }
board_pid=
cleanup() {
  if [ -n "$board_pid" ]; then kill -KILL "$board_pid" 2>/dev/null; wait "$board_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

show() { tr -d '\r' <"$1" | sed -e 's/^/    | /' | tail -n 20; }

# The 194-byte layout: CALLSIGN 0 (7), NAME 7 (13), SPARE 20, CHANGED 21,
# SEEN 22 (u16), A_DATE 24 (i32), T_DATE 28 (i32), A_HOME 32 (41), ...
cat >"$tmp/wp.pl" <<'PERL'
use strict;
use warnings;
my $SIZE = 194;
sub records {
  my ($path) = @_;
  open(my $fh, '<:raw', $path) or die "cannot open $path: $!\n";
  local $/;
  my $data = <$fh> // '';
  die "$path: " . length($data) . " bytes is not a whole number of $SIZE-byte records\n" if length($data) % $SIZE;
  return map { substr($data, $_ * $SIZE, $SIZE) } 0 .. length($data) / $SIZE - 1;
}
my %command = (
  count => sub { print scalar(records($_[0])), "\n" },
  named => sub { print scalar(grep { unpack('Z7', $_) =~ /^[A-Za-z0-9]/ } records($_[0])), "\n" },
  calls => sub { print join(' ', sort map { unpack('Z7', $_) } records($_[0])), "\n" },
  # same IN OUT: every record of OUT is the record of IN with its callsign,
  # SEEN and both dates as they were.
  same => sub {
    my %in = map { unpack('Z7', $_) => $_ } records($_[0]);
    my $bad = 0;
    for my $r (records($_[1])) {
      my $c = unpack('Z7', $r);
      if (!exists $in{$c}) { print "FAIL: $c is not a record of $_[0]\n"; $bad = 1; next }
      if (substr($r, 22, 10) ne substr($in{$c}, 22, 10)) { print "FAIL: $c: SEEN or a date changed\n"; $bad = 1 }
    }
    exit $bad;
  },
  # spread IN OUT: the dates of record i set to a day and i minutes ago, so
  # that the board's aging keeps every record.
  spread => sub {
    my @recs = records($_[0]);
    my $now = time;
    for my $i (0 .. $#recs) { substr($recs[$i], 24, 8) = pack('l< l<', ($now - 86400 - 60 * $i) x 2) }
    open(my $fh, '>:raw', $_[1]) or die "cannot create $_[1]: $!\n";
    print {$fh} @recs;
    close $fh or die "cannot write $_[1]: $!\n";
  },
  # recent IN OUT: every date moved by the same amount, the newest to a day ago.
  recent => sub {
    my @recs = records($_[0]);
    my $newest;
    for my $r (@recs) { for my $d (unpack('l< l<', substr($r, 24, 8))) { $newest = $d if $d && (!defined $newest || $d > $newest) } }
    my $by = defined $newest ? time - 86400 - $newest : 0;
    for my $r (@recs) { substr($r, 24, 8) = pack('l< l<', map { $_ ? $_ + $by : 0 } unpack('l< l<', substr($r, 24, 8))) }
    open(my $fh, '>:raw', $_[1]) or die "cannot create $_[1]: $!\n";
    print {$fh} @recs;
    close $fh or die "cannot write $_[1]: $!\n";
  },
);
my $name = shift @ARGV // '';
die "wp.pl: unknown command '$name'\n" unless $command{$name};
$command{$name}->(@ARGV);
PERL
wp() { perl "$tmp/wp.pl" "$@"; }

# A board tree: ROOT/etc with fbb.conf, port.sys (one telnet port, no radio),
# langue.sys and its one language file, ROOT/var the data directory.
make_tree() {
  local root=$1 i
  make_board_dirs "$root"
  cat >"$root/etc/fbb.conf" <<EOF
version = FBB7.0.11
callsign = Q0TST.FMLR.FRA.EU
ssid = 1
qraloc = JN03QL
city = Testville
name = Test
sysop = Q0TST
data = $root/var
config = $root/etc
messages = $root/var/mail
compressed = $root/var/binmail
fbbdos = *,*,$root/var/fbbdos,*,*,*,*,*
yapp = $root/var/fbbdos/yapp
docs = $root/var/docs
import = $root/var/mail/mail.in
EOF
  cat >"$root/etc/port.sys" <<EOF
# FBB7.0.11
#Ports TNCs
 1    1
#Com Interface Adress (Hex) Baud
 1   9         189D         0
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode  Freq
 0   0    0   0      0     0     0     0      00/01   ----  File-fwd.
 1   4    1   0      250   2     1     10     00/15   TUY   Telnet
# End of file.
EOF
  printf '%s\n' '# One language: English.' '1 1 1' ENGLISH >"$root/etc/langue.sys"
  for i in $(seq 1 287); do echo "Text $i of the test board.\$W"; done >"$root/etc/lang/english.txt"
}
yes Y 2>/dev/null | head -n 32768 >"$tmp/answers"

# in_board_namespace DIR PROGRAM ARGS...: PROGRAM of the i386 root, run in
# DIR through the root's loader, in a mount and network namespace of its own.
in_board_namespace() {
  local dir=$1 program=$2
  shift 2
  (cd "$dir" && exec unshare -m -n -- "$LOADER" --library-path "$LIBS" "$program" "$@")
}

# run_epurwp TREE LABEL: the board's nightly `epurwp 40 90` on TREE's
# wp.sys; sets total, deleted and kept.
run_epurwp() {
  local root=$1 label=$2 rc
  (export FBBCONF="$root/etc/fbb.conf"; in_board_namespace "$root/var" "$EPURWP" 40 90) \
    >"$root/epurwp.out" 2>&1 </dev/null
  rc=$?
  tr '\r' '\n' <"$root/epurwp.out" >"$root/epurwp.log"
  if [ $rc -ne 0 ]; then fail "$label: the i386 epurwp 40 90 exited $rc"; show "$root/epurwp.log"; return 1; fi
  if grep -E -i -q 'cannot|error|wrong|missing' "$root/epurwp.log"; then
    fail "$label: the i386 epurwp reported a problem"; show "$root/epurwp.log"; return 1
  fi
  total=$(sed -n 's/^WP updated : *\([0-9][0-9]*\) total record.*/\1/p' "$root/epurwp.log")
  deleted=$(sed -n 's/^ *: *\([0-9][0-9]*\) deleted record.*/\1/p' "$root/epurwp.log")
  if [ -z "$total" ] || [ -z "$deleted" ]; then
    fail "$label: the i386 epurwp printed no report of total and deleted records"; show "$root/epurwp.log"; return 1
  fi
  kept=$(wp count "$root/var/wp/wp.sys") || { fail "$label: epurwp's wp.sys is not of 194-byte records"; return 1; }
}

# board_records TREE LABEL: starts the i386 xfbbd on TREE, waits for its
# "N records updated" line, stops it; sets updated.
board_records() {
  local root=$1 label=$2 deadline
  local log="$root/xfbbd.log"
  ( export FBBCONF="$root/etc/fbb.conf"
    cd "$root/var" && ulimit -f 20480 &&
    exec unshare -m -n -- "$LOADER" --library-path "$LIBS" "$XFBBD" -p "$CONSOLE_PORT"
  ) <"$tmp/answers" >"$log" 2>&1 &
  board_pid=$!
  updated=
  deadline=$((SECONDS + READY_SECONDS))
  while [ "$SECONDS" -lt "$deadline" ]; do
    updated=$(tr -d '\r' <"$log" | sed -n 's/^[[:space:]]*\([0-9][0-9]*\) records updated[[:space:]]*$/\1/p' | head -n 1)
    [ -n "$updated" ] && break
    kill -0 "$board_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$board_pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$board_pid" 2>/dev/null
  wait "$board_pid" 2>/dev/null
  board_pid=
  if [ -z "$updated" ]; then fail "$label: the i386 xfbbd printed no 'N records updated' line"; show "$log"; return 1; fi
}

# sort_with_quivant TREE LABEL: QUIVANT, told no record size, sorts TREE's
# wp.sys in the WP directory; the sorted file is kept as TREE/sorted.sys.
sort_with_quivant() {
  local root=$1 label=$2 rc
  (cd "$root/var/wp" && timeout 60 "$QUIVANT" wp.sys) >"$root/quivant.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then fail "$label: quivant wp.sys exited $rc"; show "$root/quivant.out"; return 1; fi
  if grep -q 'Records are 202 bytes long' "$root/quivant.out"; then
    fail "$label: quivant read the 32-bit board's records as 202 bytes long"; return 1
  fi
  cp "$root/var/wp/wp.sys" "$root/sorted.sys"
  wp count "$root/sorted.sys" >/dev/null || { fail "$label: quivant's wp.sys is not of 194-byte records"; return 1; }
}

echo "i386 board: $ROOT"

# --- 1. The 32-bit board's own file ----------------------------------------
T=$tmp/board
make_tree "$T"
cp "$FIXTURE" "$T/var/wp/wp.sys"
chmod u+w "$T/var/wp/wp.sys"
if sort_with_quivant "$T" "board file"; then
  [ "$(wp count "$T/sorted.sys")" -eq 16 ] || fail "board file: quivant kept $(wp count "$T/sorted.sys") records, not 16"
  [ "$(wp calls "$T/var/wp/wp.DEL")" = "DG3JLB EA5XYZ" ] ||
    fail "board file: quivant erased '$(wp calls "$T/var/wp/wp.DEL")', not DG3JLB and EA5XYZ"
  wp same "$FIXTURE" "$T/sorted.sys" || fail "board file: quivant changed a callsign, SEEN or a date"
  # The old database, with the repair written into it, is wp.W00.
  [ "$(stat -c %s "$T/var/wp/wp.W00" 2>/dev/null)" = 3492 ] || fail "board file: wp.W00 is not the database as it stood"
  board_records "$T" "board file" &&
    { [ "$updated" -eq 16 ] || fail "board file: the i386 xfbbd reports $updated records updated, not 16"; } &&
    echo "board file: the i386 xfbbd started on QUIVANT's output: $updated records updated"
  wp recent "$T/sorted.sys" "$T/var/wp/wp.sys" || fail "board file: cannot move the dates"
  if run_epurwp "$T" "board file"; then
    [ "$total" -eq 16 ] && [ "$deleted" -eq 0 ] && [ "$kept" -eq 16 ] ||
      fail "board file: the i386 epurwp counted $total records, deleted $deleted, kept $kept (not 16, 0, 16)"
    echo "board file: the i386 epurwp read $total records, deleted $deleted, kept $kept"
  fi
fi

# --- 2. A generated database -----------------------------------------------
G=$tmp/generated
make_tree "$G"
"$WPGEN" --seed 1993 --record-size 194 "$RECORDS" "$G/var/wp/wp.sys" >"$tmp/wpgen.out" 2>&1 ||
  { show "$tmp/wpgen.out"; fatal "wpgen --record-size 194 failed"; }
if sort_with_quivant "$G" "wpgen database"; then
  sorted=$(wp count "$G/sorted.sys")
  named=$(wp named "$G/sorted.sys")
  board_records "$G" "wpgen database" &&
    { [ "$updated" -eq "$sorted" ] ||
        fail "wpgen database: the i386 xfbbd reports $updated records updated, QUIVANT kept $sorted"; } &&
    echo "wpgen database: QUIVANT kept $sorted of $RECORDS; the i386 xfbbd: $updated records updated"
  wp spread "$G/sorted.sys" "$G/var/wp/wp.sys" || fail "wpgen database: cannot move the dates"
  if run_epurwp "$G" "wpgen database"; then
    [ "$total" -eq "$named" ] || fail "wpgen database: the i386 epurwp counted $total records; QUIVANT's output has $named with a callsign"
    [ "$kept" -eq $((sorted - deleted)) ] || fail "wpgen database: the i386 epurwp wrote $kept of $sorted, but reports $deleted deleted"
    [ "$deleted" -eq 0 ] || fail "wpgen database: the i386 epurwp deleted $deleted of QUIVANT's $sorted records"
    echo "wpgen database: the i386 epurwp read $total records, deleted $deleted, kept $kept"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASSED"
exit 0
