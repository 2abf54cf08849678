#!/bin/bash
# The board's own White Pages housekeeping on QUIVANT's 202-byte output.
#
#   bash tests/fbb/epurwp_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# Debian's fbb package (FBB 7 on 64-bit Linux, 202-byte records) ages its WP
# database every night with `epurwp 40 90`. It drops a record whose callsign
# is not a callsign, whose A_HOME is empty or has more than six characters
# before its first dot, or whose T_DATE is older than 90 days. It copies
# T_HOME, T_ZIP and T_QTH over A_HOME, A_ZIP and A_QTH when A_DATE is older
# than 40 days and they differ, upper-cases callsigns and cuts their SSID,
# and clears CHANGED, writing a WP update line to wp/mess.wp for 'I' and 'U'.
# It keeps the old file as wp/wp.old and writes its report to standard output
# and to epurwp.res in the working directory. A cut last record it drops
# without a word and still exits 0, so the test checks its report as well as
# its exit code.
#
# The test ages one made-up database twice, as it stands and after QUIVANT
# sorted it, and requires that the board keeps every record in QUIVANT's
# output that it keeps in the database as it stood; then it sorts the real
# board file, all of which QUIVANT and then the board must keep, with SEEN
# and both dates untouched by QUIVANT throughout. Each run has a throw-away
# board tree of its own, named to every FBB program by FBBCONF: the system's
# /etc/ax25/fbb and /var/ax25/fbb are never read or written.
#
# Exit 0 when every check passes, 1 on a failure, 77 (skipped) when the fbb
# package is not installed, unless QUIVANT_FBB_REQUIRED=1 makes that a failure. WP_BOARD_FIXTURE may name the real board file;
# by default it is tests/fixtures/wp-board-202.sys.

set -u

if [ $# -ne 2 ]; then
  echo "usage: bash $0 QUIVANT_BINARY WPGEN_BINARY" >&2
  exit 1
fi

script_dir=$(cd "$(dirname "$0")" && pwd)
RECORDS=3000          # a few thousand: enough for every kind of record wpgen makes
UPDATE_DAYS=40        # the arguments of the package's nightly maintenance script
KILL_DAYS=90

# shellcheck source=../support/test_lib.sh
. "$script_dir/../support/test_lib.sh"
QUIVANT=$(absolute "$1")
WPGEN=$(absolute "$2")
FIXTURE=${WP_BOARD_FIXTURE:-$script_dir/../fixtures/wp-board-202.sys}

# The package keeps its tools out of PATH, in <libdir>/fbb/tool, and its
# programs in /usr/sbin.
find_fbb_program() {
  local name=$1 candidate
  for candidate in "$(command -v "$name" 2>/dev/null)" "/usr/sbin/$name" /usr/lib/*/fbb/tool/"$name" \
                   "/usr/lib/fbb/tool/$name" "/usr/local/lib/fbb/tool/$name"; do
    if [ -n "$candidate" ] && [ -f "$candidate" ] && [ -x "$candidate" ]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
}

if ! EPURWP=$(find_fbb_program epurwp); then
  echo "SKIPPED: Debian's fbb package is not installed (no epurwp found on PATH, in /usr/sbin or in /usr/lib/*/fbb/tool)"
  # Where the board must be there (CI on amd64), a skip is a failure.
  [ "${QUIVANT_FBB_REQUIRED:-}" = 1 ] && exit 1
  exit 77
fi
FBBGETCONF=$(find_fbb_program fbbgetconf) || FBBGETCONF=

show() {  # show FILE: the last lines of a program's output, for a failure message
  [ -s "$1" ] && sed -e 's/^/    | /' "$1" | tail -n 15
  return 0
}

for program in "$QUIVANT" "$WPGEN"; do
  if [ ! -f "$program" ] || [ ! -x "$program" ]; then fatal "$program is not an executable file"; fi
done
[ -r "$FIXTURE" ] || fatal "the real board file $FIXTURE is missing (set WP_BOARD_FIXTURE to its path)"

# epurwp lower-cases the data directory it reads from fbb.conf, and aborts
# on one of a few hundred characters, so the trees live under a short path
# without capitals.
tmp_base=${TMPDIR:-/tmp}
case $tmp_base in *[A-Z]*) tmp_base=/tmp ;; esac
[ ${#tmp_base} -le 100 ] || tmp_base=/tmp
tmp=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  candidate="$tmp_base/quivant-fbb-$(LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c 12)"
  if mkdir -m 700 "$candidate" 2>/dev/null; then tmp=$candidate; break; fi
done
[ -n "$tmp" ] || fatal "cannot make a temporary directory in $tmp_base"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# ---------------------------------------------------------------------------
# The record layout FBB uses on 64-bit Linux; all reading of records is here.
cat >"$tmp/wp.pl" <<'PERL'
use strict;
use warnings;

my $SIZE = 202;        # CALLSIGN 0, NAME 7, SPARE 20, CHANGED 21, SEEN 22 (u16),
                       # A_DATE 24 (i64), T_DATE 32 (i64), A_HOME 40, T_HOME 81, ...
my $DAY = 86400;
my $failed = 0;
my $reported = 0;

sub fail {
  $failed = 1;
  print "FAIL: @_\n" if ++$reported <= 20;
  print "FAIL: (further failures not shown)\n" if $reported == 21;
}

sub records {
  my ($path) = @_;
  open(my $fh, '<:raw', $path) or die "cannot open $path: $!\n";
  local $/;
  my $data = <$fh> // '';
  close $fh;
  die "$path: " . length($data) . " bytes is not a whole number of $SIZE-byte records\n"
    if length($data) % $SIZE;
  return map { substr($data, $_ * $SIZE, $SIZE) } 0 .. length($data) / $SIZE - 1;
}

sub write_records {
  my ($path, @recs) = @_;
  open(my $fh, '>:raw', $path) or die "cannot create $path: $!\n";
  print {$fh} @recs;
  close $fh or die "cannot write $path: $!\n";
}

sub callsign { return uc unpack('Z7', $_[0]) }
# A callsign as the board keeps it: epurwp upper-cases it and cuts the SSID.
sub board_callsign { my $c = callsign($_[0]); $c =~ s/-.*//s; return $c }
sub a_date   { return unpack('q<', substr($_[0], 24, 8)) }
sub seen_and_dates { return substr($_[0], 22, 18) }
sub changed  { return substr($_[0], 21, 1) }
sub shown    { my ($s) = @_; $s =~ s/([^\x21-\x7e])/sprintf('\\x%02X', ord $1)/ge; return $s }

# Index records by A_DATE (unique in a wpgen database) or by callsign (unique
# on the real board); a key seen twice makes the matching meaningless.
sub by_key {
  my ($mode, $what, @recs) = @_;
  my %index;
  for my $r (@recs) {
    my $key = $mode eq 'adate' ? a_date($r) : callsign($r);
    die "$what: two records have the key $key, so records cannot be matched\n" if exists $index{$key};
    $index{$key} = $r;
  }
  return %index;
}

my %command = (
  # redate IN OUT: IN with A_DATE and T_DATE moved into the last two months,
  # in the order of A_DATE (which stays unique) and with T_DATE's distance
  # from A_DATE cut to a sixteenth, so that no record is near the board's age
  # limit and A_DATE falls on both sides of the update limit.
  redate => sub {
    my ($in, $out) = @_;
    my @recs = records($in);
    my $now = time;
    my @order = sort { a_date($recs[$a]) <=> a_date($recs[$b]) or $a <=> $b } 0 .. $#recs;
    my $step = int(55 * $DAY / (@recs || 1)) || 1;
    my $first = $now - 60 * $DAY;
    for my $rank (0 .. $#order) {
      my $r = \$recs[$order[$rank]];
      my ($a, $t) = unpack('q< q<', substr($$r, 24, 16));
      my $lag = $t == 0 ? 0 : $a - $t;
      $lag = 20_000_000 if $lag > 20_000_000;
      $lag = -20_000_000 if $lag < -20_000_000;
      my $new_a = $first + $rank * $step;
      my $new_t = $new_a - int($lag / 16);
      $new_t = $now if $new_t > $now;
      substr($$r, 24, 16) = pack('q< q<', $new_a, $new_t);
    }
    write_records($out, @recs);
  },

  # recent IN OUT: IN with every date moved by the same amount, the newest to
  # a day ago, so that the board's aging keeps records of any age below it.
  recent => sub {
    my ($in, $out) = @_;
    my @recs = records($in);
    my $newest;
    for my $r (@recs) {
      for my $d (unpack('q< q<', substr($r, 24, 16))) {
        $newest = $d if $d != 0 && (!defined $newest || $d > $newest);
      }
    }
    my $by = defined $newest ? time - $DAY - $newest : 0;
    for my $r (@recs) {
      substr($r, 24, 16) = pack('q< q<', map { $_ == 0 ? 0 : $_ + $by } unpack('q< q<', substr($r, 24, 16)));
    }
    write_records($out, @recs);
  },

  # count FILE / named FILE: records, and records whose callsign starts with
  # a letter or a digit (the only ones epurwp counts in its total).
  count => sub { print scalar(records($_[0])), "\n" },
  named => sub { print scalar(grep { unpack('Z7', $_) =~ /^[A-Za-z0-9]/ } records($_[0])), "\n" },

  # kept MODE IN OUT: every record of OUT is a record of IN, once, with SEEN
  # and both dates as they were and CHANGED as it was or set to 'I'. MODE
  # adate matches records by A_DATE, callsign by callsign.
  kept => sub {
    my ($mode, $in, $out) = @_;
    my %input = by_key($mode, $in, records($in));
    my %found;
    my $n = 0;
    for my $r (records($out)) {
      ++$n;
      my $key = $mode eq 'adate' ? a_date($r) : callsign($r);
      my $what = "record $n of $out (" . shown(unpack('Z7', $r)) . ")";
      my $old = $input{$key};
      if (!defined $old) {
        fail("$what matches no input record by " . ($mode eq 'adate' ? "A_DATE $key" : 'callsign'));
        next;
      }
      fail("$what appears twice") if $found{$key}++;
      fail("$what: SEEN, A_DATE or T_DATE changed from " . unpack('H*', seen_and_dates($old)) .
           " to " . unpack('H*', seen_and_dates($r)))
        if seen_and_dates($r) ne seen_and_dates($old);
      fail("$what: CHANGED went from " . shown(changed($old)) . " to " . shown(changed($r)))
        if changed($r) ne changed($old) && changed($r) ne 'I';
    }
    exit $failed;
  },

  # accounted IN OUT DEL: every input record is in OUT or in DEL, once.
  accounted => sub {
    my ($in, $out, $del) = @_;
    my %input = by_key('adate', $in, records($in));
    my %where;
    for my $pair ([$out, 'the sorted database'], [$del, 'the erased records']) {
      my ($path, $name) = @$pair;
      next unless -e $path;
      for my $r (records($path)) {
        my $key = a_date($r);
        if (!exists $input{$key}) { fail("a record in $name (A_DATE $key) is not an input record"); next }
        fail("the input record with A_DATE $key (" . shown(unpack('Z7', $input{$key})) .
             ") is both in $where{$key} and in $name") if exists $where{$key};
        $where{$key} = $name;
      }
    }
    for my $key (sort { $a <=> $b } keys %input) {
      fail("the input record with A_DATE $key (" . shown(unpack('Z7', $input{$key})) .
           ") is neither in the sorted database nor in the erased records") unless exists $where{$key};
    }
    exit $failed;
  },

  # survives ORIG_AGED SORTED SORTED_AGED: what the board keeps of the
  # database as it stood and QUIVANT kept, the board keeps of QUIVANT's output,
  # compared both by callsign and by A_DATE.
  survives => sub {
    my ($orig_aged, $sorted, $sorted_aged) = @_;
    my @a = records($orig_aged);
    my @q = records($sorted);
    my @b = records($sorted_aged);
    my %q_call = map { board_callsign($_) => 1 } @q;
    my %q_date = map { a_date($_) => 1 } @q;
    my %b_call = map { board_callsign($_) => 1 } @b;
    my %b_date = map { a_date($_) => 1 } @b;
    my ($calls, $dates) = (0, 0);
    for my $r (@a) {
      my $c = board_callsign($r);
      if ($q_call{$c}) {
        ++$calls;
        fail("the board keeps $c of the database as it stood and QUIVANT kept it, but the board drops it from QUIVANT's output")
          unless $b_call{$c};
      }
      my $d = a_date($r);
      if ($q_date{$d}) {
        ++$dates;
        fail("the board keeps the record with A_DATE $d ($c) of the database as it stood and QUIVANT kept it, " .
             "but the board drops it from QUIVANT's output") unless $b_date{$d};
      }
    }
    fail("no record is kept both by the board and by QUIVANT: nothing was compared") if $calls == 0 || $dates == 0;
    print "board keeps " . @a . " of the database as it stood; QUIVANT keeps " . @q .
          "; the board keeps " . @b . " of those; $calls callsigns and $dates records compared\n";
    exit $failed;
  },
);

my $name = shift @ARGV // '';
die "wp.pl: unknown command '$name'\n" unless $command{$name};
$command{$name}->(@ARGV);
exit $failed;
PERL
wp() { perl "$tmp/wp.pl" "$@"; }

# ---------------------------------------------------------------------------
# A board tree: ROOT/etc holds fbb.conf, ROOT/var the data directory with the
# directories the package's supervisor script expects. fbb.conf is the
# package's sample with its paths moved into ROOT.
sample=
for candidate in /usr/share/doc/fbb/fbb.conf.sample /usr/share/doc/fbb/examples/fbb.conf.sample; do
  if [ -r "$candidate" ]; then sample=$candidate; break; fi
done

make_tree() {
  local root=$1
  make_board_dirs "$root"
  if [ -n "$sample" ]; then
    sed -e "s|/etc/ax25/fbb|$root/etc|g" -e "s|/var/ax25/fbb|$root/var|g" "$sample" >"$root/etc/fbb.conf"
  else
    # Images without /usr/share/doc: the keys the board and its tools need.
    cat >"$root/etc/fbb.conf" <<EOF
version = FBB7.0.11
callsign = F6FBB.FMLR.FRA.EU
ssid = 1
qraloc = JN03QL
city = Toulouse
name = Jean-Paul
sysop = F6FBB
data = $root/var
config = $root/etc
messages = $root/var/mail
compressed = $root/var/binmail
fbbdos = *,*,$root/var/fbbdos,*,*,*,*,*
yapp = $root/var/fbbdos/yapp
docs = $root/var/docs
import = $root/var/mail/mail.in
fbbfwd = OK 160
EOF
  fi
  grep -q "^data *= *$root/var\$" "$root/etc/fbb.conf" || fatal "$root/etc/fbb.conf does not name $root/var as the data directory"
  if [ -n "$FBBGETCONF" ]; then
    local data
    data=$(FBBCONF="$root/etc/fbb.conf" "$FBBGETCONF" data 2>&1)
    [ "${data%/}" = "$root/var" ] || fatal "fbbgetconf with FBBCONF=$root/etc/fbb.conf gives the data directory '$data', not $root/var"
  fi
}

# run_quivant ROOT LABEL MATCH [OPTION]: QUIVANT sorts ROOT's WP database
# (a copy of ROOT/input.sys) in place, run in the WP directory as the board's
# housekeeping runs its tools; MATCH (adate or callsign) pairs its records
# with the input's.
run_quivant() {
  local root=$1 label=$2 match=$3 rc
  shift 3
  (cd "$root/var/wp" && timeout 60 "$QUIVANT" "$@" wp.sys) >"$root/quivant.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    fail "$label: quivant $* wp.sys exited $rc"
    show "$root/quivant.out"
    return 1
  fi
  [ -f "$root/var/wp/wp.sys" ] || { fail "$label: quivant left no wp.sys"; show "$root/quivant.out"; return 1; }
  # The old database stays as wp.W00, with the home BBS repairs the check
  # wrote into it.
  if [ ! -f "$root/var/wp/wp.W00" ] ||
     [ "$(stat -c %s "$root/var/wp/wp.W00")" -ne "$(stat -c %s "$root/input.sys")" ]; then
    fail "$label: wp.W00 is missing or not the size of the database as it stood"
  elif ! wp kept "$match" "$root/input.sys" "$root/var/wp/wp.W00"; then
    fail "$label: wp.W00 does not hold the records of the database as it stood"
  fi
  local size
  size=$(stat -c %s "$root/var/wp/wp.sys")
  if [ $((size % 202)) -ne 0 ]; then
    fail "$label: quivant's wp.sys has $size bytes, not a whole number of 202-byte records"
    return 1
  fi
  cp "$root/var/wp/wp.sys" "$root/sorted.sys"
}

# run_epurwp ROOT LABEL: the board's nightly `epurwp 40 90` on ROOT's wp.sys,
# run in the data directory (epurwp writes epurwp.res in the working
# directory), checked for a complete, error-free reading.
run_epurwp() {
  local root=$1 label=$2 data=$1/var rc
  rm -f "$data/wp/wp.old" "$data/wp/mess.wp" "$data/epurwp.res"
  cp "$data/wp/wp.sys" "$root/aging-input.sys"
  (cd "$data" && FBBCONF="$root/etc/fbb.conf" timeout 60 "$EPURWP" "$UPDATE_DAYS" "$KILL_DAYS") \
    >"$root/epurwp.out" 2>"$root/epurwp.err"
  rc=$?
  cat "$root/epurwp.err" "$root/epurwp.out" | tr '\r' '\n' >"$root/epurwp.log"
  if [ $rc -ne 0 ]; then
    fail "$label: epurwp $UPDATE_DAYS $KILL_DAYS exited $rc"
    show "$root/epurwp.log"
    return 1
  fi
  if grep -E -i -q 'cannot|error|wrong|missing' "$root/epurwp.log"; then
    fail "$label: epurwp reported a problem:"
    grep -E -i 'cannot|error|wrong|missing' "$root/epurwp.log" | sed -e 's/^/    | /'
    return 1
  fi
  local total deleted named count kept
  total=$(sed -n 's/^WP updated : *\([0-9][0-9]*\) total record.*/\1/p' "$root/epurwp.out")
  deleted=$(sed -n 's/^ *: *\([0-9][0-9]*\) deleted record.*/\1/p' "$root/epurwp.out")
  if [ -z "$total" ] || [ -z "$deleted" ]; then
    fail "$label: epurwp printed no report of total and deleted records"
    show "$root/epurwp.log"
    return 1
  fi
  named=$(wp named "$root/aging-input.sys") || { fail "$label: cannot read the database epurwp was given"; return 1; }
  count=$(wp count "$root/aging-input.sys")
  # epurwp leaves records whose callsign does not start with a letter or a
  # digit out of its total, but counts them among the deleted ones.
  if [ "$total" -ne "$named" ]; then
    fail "$label: epurwp counted $total records with a callsign; the database has $named"
  fi
  if [ ! -f "$data/wp/wp.old" ] || ! cmp -s "$data/wp/wp.old" "$root/aging-input.sys"; then
    fail "$label: epurwp's wp.old is not the database it was given"
  fi
  if ! kept=$(wp count "$data/wp/wp.sys"); then
    fail "$label: the database epurwp wrote is not made of 202-byte records"
    return 1
  fi
  if [ "$kept" -ne $((count - deleted)) ]; then
    fail "$label: epurwp wrote $kept records of $count, but reports $deleted deleted"
  fi
  echo "$label: epurwp read $count records ($total with a callsign), kept $kept"
}

# ---------------------------------------------------------------------------
echo "epurwp: $EPURWP"

# A made-up database, and a copy whose dates lie in the last two months so
# that the board's aging keeps its records.
"$WPGEN" --seed 1993 --order random --record-size 202 "$RECORDS" "$tmp/generated.sys" >"$tmp/wpgen.out" 2>&1 ||
  { show "$tmp/wpgen.out"; fatal "wpgen --record-size 202 failed"; }
size=$(stat -c %s "$tmp/generated.sys")
[ "$size" -eq $((RECORDS * 202)) ] ||
  fatal "wpgen --record-size 202 wrote $size bytes for $RECORDS records, not $((RECORDS * 202))"
wp redate "$tmp/generated.sys" "$tmp/dated.sys" || fatal "cannot move the dates of wpgen's database"

# (a) The board ages the database as it stands.
make_tree "$tmp/as-is"
cp "$tmp/dated.sys" "$tmp/as-is/var/wp/wp.sys"
run_epurwp "$tmp/as-is" "database as it stood" || fatal "the board cannot age the database as it stood"

# (b) QUIVANT sorts the database, then the board ages QUIVANT's output.
make_tree "$tmp/sorted"
cp "$tmp/dated.sys" "$tmp/sorted/input.sys"
cp "$tmp/dated.sys" "$tmp/sorted/var/wp/wp.sys"
if run_quivant "$tmp/sorted" "wpgen database" adate --record-size=202; then
  wp kept adate "$tmp/dated.sys" "$tmp/sorted/sorted.sys" || fail "wpgen database: QUIVANT changed what it must keep"
  wp accounted "$tmp/dated.sys" "$tmp/sorted/sorted.sys" "$tmp/sorted/var/wp/wp.DEL" ||
    fail "wpgen database: QUIVANT lost or doubled records"
  if run_epurwp "$tmp/sorted" "QUIVANT's output"; then
    wp survives "$tmp/as-is/var/wp/wp.sys" "$tmp/sorted/sorted.sys" "$tmp/sorted/var/wp/wp.sys" ||
      fail "the board drops records of QUIVANT's output that it keeps in the database as it stood"
  fi
fi

# The real board's file, with the record size given and found by QUIVANT:
# all ten records are well formed, so QUIVANT keeps all ten, and so does the
# board once their dates are moved to the last few days.
board_outputs=()
for option in --record-size=202 ""; do
  label="board file (quivant ${option:-without --record-size})"
  root="$tmp/board${option:+-202}"
  make_tree "$root"
  cp "$FIXTURE" "$root/input.sys"
  cp "$FIXTURE" "$root/var/wp/wp.sys"
  chmod u+w "$root/input.sys" "$root/var/wp/wp.sys"
  run_quivant "$root" "$label" callsign $option || continue
  size=$(stat -c %s "$root/sorted.sys")
  [ "$size" -eq 2020 ] || fail "$label: wp.sys has $size bytes, not the 2020 of 10 records"
  if [ -s "$root/var/wp/wp.DEL" ]; then
    fail "$label: QUIVANT erased records of the real board:"
    perl -e 'open my $h, "<:raw", shift; local $/ = \202; print "    | ", unpack("Z7", $_), "\n" while <$h>' \
      "$root/var/wp/wp.DEL"
  fi
  wp kept callsign "$root/input.sys" "$root/sorted.sys" || fail "$label: QUIVANT changed what it must keep"
  board_outputs+=("$root/sorted.sys")
  wp recent "$root/sorted.sys" "$root/var/wp/wp.sys" || { fail "$label: cannot move the dates of QUIVANT's output"; continue; }
  run_epurwp "$root" "$label" || continue
  kept=$(wp count "$root/var/wp/wp.sys")
  [ "$kept" -eq 10 ] || fail "$label: the board keeps $kept of the 10 records of QUIVANT's output"
done
if [ ${#board_outputs[@]} -eq 2 ] && ! cmp -s "${board_outputs[0]}" "${board_outputs[1]}"; then
  fail "board file: QUIVANT sorts it differently with --record-size=202 and without it"
fi

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASSED"
exit 0
