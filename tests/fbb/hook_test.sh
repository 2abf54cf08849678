#!/bin/bash
# QUIVANT's nightly hook as Debian's fbb supervisor really runs it.
#
#   bash tests/fbb/hook_test.sh BUILD_DIR WPGEN_BINARY
#
# BUILD_DIR is a configured and built CMake build directory: the test
# installs it into a scratch prefix (cmake --install) and enables the
# installed hook the way the README says, with a symbolic link to
# <prefix>/share/quivant/fbb/30_quivant in the board's maintenance directory.
#
# The supervisor, /usr/sbin/fbb, has its paths written in: the board's
# configuration in /etc/ax25/fbb, its data in /var/ax25/fbb, the board
# program /usr/sbin/xfbbd and the housekeeping scripts in
# <libdir>/fbb/script/. So every run has a private mount and network
# namespace (unshare -m -n) in which a throw-away board tree is bind-mounted
# over those paths, a stand-in for xfbbd over the board program and a
# maintenance directory of the test's over the package's; the system's own
# files are never written. Each has a process namespace of its own too
# (unshare -p): QUIVANT refuses to sort a database while an xfbbd that may
# work on it runs (error 10), and would take another namespace's stand-in,
# or a real board of the machine, for one that works on this tree's.
#
# The stand-in answers the supervisor's configuration check (-i, exit 2),
# then ends as the board ends for the nightly housekeeping (exit 3) and,
# started again, as on SIGTERM (exit 1), after which the supervisor runs
# end_session and exits.
#
# Two boards run side by side, each with 35 backup generations wp.W00 ...
# wp.W22 beside its database:
#
#  - a good night: a 202-byte wp.sys of a few hundred records, with the
#    package's own maintenance scripts (20_epurmess, 20_epursat, 20_epurwp)
#    before the hook, and no sysmail in fbb.conf. The hook must run after
#    20_epurwp, and its results must be those of quivant /L /X run directly
#    on the database as the hook found it; the log, the mail to the sysop
#    and the pruning to 30 generations are checked line by line.
#  - a failing night: a wp.sys of zeros, whose records tell no size (error
#    14), with FBBCONF exported as a directory and a list in sysmail. The
#    log and the mail must give exit code 14 and the error, nothing may be
#    written, the generations are pruned to 30 as on every night (so that a
#    disk full of them cannot fail every night), and the supervisor must
#    start the board again.
#
# Exit 0 when every check passes, 1 on a failure, 77 (skipped) without the
# fbb package, root or unshare -m -n -p; QUIVANT_FBB_REQUIRED=1 makes a skip
# a failure. Takes some 15 seconds (the supervisor waits 5 seconds before it
# starts the board, the package's scripts another 6).

set -u

if [ $# -ne 2 ]; then
  echo "usage: bash $0 BUILD_DIR WPGEN_BINARY" >&2
  exit 1
fi

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
BUILD_DIR=$(absolute "$1")
WPGEN=$(absolute "$2")

SUPERVISOR=/usr/sbin/fbb
CONF_DIR=/etc/ax25/fbb          # the paths the supervisor and fbbgetconf have written in
DATA_DIR=/var/ax25/fbb
FBBGETCONF=/usr/sbin/fbbgetconf
RECORDS=400
KEEP=30                         # the hook's keep=
CALL=F6FBB.FMLR.FRA.EU          # fbbgetconf call: the callsign with its route
SYSOP=F6FBB
SUPERVISOR_PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/local/bin   # the package's init script's

[ -f "$SUPERVISOR" ] && [ -x "$SUPERVISOR" ] || skip "Debian's fbb package is not installed (no $SUPERVISOR)"
[ "$(id -u)" = 0 ] || skip "the test needs root for its mount namespace"
command -v unshare >/dev/null 2>&1 || skip "unshare is not available"
# A private mount, network and process namespace, with mounts of its own;
# when unshare ends, everything in it ends.
isolated=(unshare -m -n -p --fork --mount-proc --kill-child)
"${isolated[@]}" sh -c 'mount --make-rprivate / && mount -t tmpfs quivant-probe /var' >/dev/null 2>&1 ||
  skip "unshare -m -n -p (private mount, network and process namespaces) is not available"


# The supervisor's own settings, which the test relies on.
setting() { sed -n "s/^$1=//p" "$SUPERVISOR" | head -n 1; }
LIBDIR=$(setting LIBDIR)
SBINDIR=$(setting SBINDIR)
[ "$(setting CONFDIR)" = "$CONF_DIR" ] && [ "$(setting DATADIR)" = "$DATA_DIR" ] &&
  [ "$(setting FBBDIR)" = "$DATA_DIR" ] && [ "$(setting FBB)" = '$SBINDIR/xfbbd' ] ||
  fatal "$SUPERVISOR does not have the paths CONFDIR=$CONF_DIR, DATADIR=FBBDIR=$DATA_DIR, FBB=\$SBINDIR/xfbbd"
XFBBD=$SBINDIR/xfbbd
MAINTENANCE=$LIBDIR/script/maintenance
for path in "$CONF_DIR" "$MAINTENANCE"; do
  [ -d "$path" ] || fatal "the fbb package's directory $path is missing"
done
for path in "$XFBBD" "$FBBGETCONF"; do
  [ -f "$path" ] && [ -x "$path" ] || fatal "the fbb package's program $path is missing"
done
[ -f "$WPGEN" ] && [ -x "$WPGEN" ] || fatal "$WPGEN is not an executable file"
[ -d "$BUILD_DIR" ] || fatal "$BUILD_DIR is not a directory"

tmp=$(mktemp -d /tmp/quivant-fbb-hook.XXXXXX) || fatal "cannot make a temporary directory in /tmp"
case $(realpath "$tmp") in
  /var/*) fatal "$tmp lies under /var, which the namespace covers with a tmpfs" ;;
esac
cleanup() {
  local job
  # The namespaces still running: the jobs are unshare itself, which ignores
  # TERM and takes everything in its namespace with it when killed.
  for job in $(jobs -p); do kill -KILL "$job" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# What of the system the namespaces cover, to show afterwards that it is untouched.
host_state() {
  ls -la --time-style=full-iso "$MAINTENANCE" "$CONF_DIR"
  sha256sum "$XFBBD" "$SUPERVISOR"
  [ -e "$DATA_DIR" ] && ls -la --time-style=full-iso "$DATA_DIR" || echo "no $DATA_DIR"
}
host_state >"$tmp/host.before" 2>&1

# ---------------------------------------------------------------------------
# The installed program, prune script and hook.
PREFIX=$tmp/prefix
cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fatal "cmake --install $BUILD_DIR --prefix $PREFIX failed"; }
QUIVANT=$PREFIX/bin/quivant
HOOK=$PREFIX/share/quivant/fbb/30_quivant
PRUNE=$PREFIX/share/quivant/quivant-prune-generations.sh
for path in "$QUIVANT" "$HOOK"; do
  [ -f "$path" ] && [ -x "$path" ] || fatal "the install has no executable $path"
done
[ -f "$PRUNE" ] || fatal "the install has no $PRUNE"
grep -q '@QUIVANT@\|@PRUNE@' "$HOOK" && fatal "the installed hook still has @QUIVANT@ or @PRUNE@ in it"
grep -qxF "QUIVANT='$QUIVANT'" "$HOOK" && grep -qxF "PRUNE='$PRUNE'" "$HOOK" ||
  fatal "the installed hook does not name $QUIVANT and $PRUNE"

# ---------------------------------------------------------------------------
# A board tree: ROOT/etc for /etc/ax25/fbb, ROOT/var for /var/ax25/fbb,
# ROOT/maintenance for the maintenance directory, ROOT/xfbbd for the board.
# make_tree ROOT SYSMAIL
make_tree() {
  local root=$1 sysmail=$2 n
  make_board_dirs "$root"
  mkdir -p "$root/maintenance" || fatal "cannot make a board tree in $root"
  {
    echo "# FBB set-up file of the test's board"
    echo "version = FBB7.0.11"
    echo "callsign = $CALL"
    echo "ssid = 1"
    echo "qraloc = JN03QL"
    echo "city = Toulouse"
    echo "name = Jean-Paul"
    echo "sysop = $SYSOP"
    [ -n "$sysmail" ] && echo "sysmail = $sysmail"
    echo "localtime = 0"
    echo "data = $DATA_DIR"
    echo "config = $CONF_DIR"
    echo "messages = $DATA_DIR/mail"
    echo "compressed = $DATA_DIR/binmail"
    echo "fbbdos = *,*,$DATA_DIR/fbbdos,*,*,*,*,*"
    echo "yapp = $DATA_DIR/fbbdos/yapp"
    echo "docs = $DATA_DIR/docs"
    echo "import = $DATA_DIR/mail/mail.in"
    echo "tdir = $LIBDIR/tool"
  } >"$root/etc/fbb.conf"
  # The file-forward port only, as the supervisor writes it.
  cat >"$root/etc/port.sys" <<'EOF'
# FBB7.0.11
#
#Ports TNCs
 1     0
#
#Com Interface Adress (Hex) Baud
 1   9         0            9600
#
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode  Freq
 0   0    0   0      0     0     0     0      00/01   ----  File-fwd.
#
# End of file.
#
EOF
  cat >"$root/etc/epurmess.ini" <<EOF
# Parameters for messages processing
$DATA_DIR/mail/
$DATA_DIR/binmail/
$DATA_DIR/oldmail/
$DATA_DIR/dirmes.sys
$DATA_DIR/dirmes.old
$DATA_DIR/dirmes.new
$DATA_DIR/epurmess.res
  1        0
60
5
1
2
2
7
7
7
4
7
1
30 Sorry, the following message could not be routed due to link default.\$W
2 No defined route for the following message. Please check the h-address.\$W
10
------
  @  ALL    1
  >  ALL    1
EOF
  # The board: exit 2 for the configuration check, then 3 (housekeeping),
  # then 1 (SIGTERM: the supervisor ends), its starts counted in its tree.
  cat >"$root/xfbbd" <<EOF
#!/bin/bash
state=$DATA_DIR/stub.state
if [ "\$*" = -i ]; then
  echo "check -i cwd=\$(pwd)" >>"\$state"
  exit 2
fi
starts=\$(grep -c '^start' "\$state" 2>/dev/null)
starts=\${starts:-0}
echo "start \$((starts + 1)) args=[\$*] cwd=\$(pwd)" >>"\$state"
[ "\$starts" -eq 0 ] && exit 3
exit 1
EOF
  chmod 755 "$root/xfbbd"
  # 35 old generations, each with its own contents.
  for n in $(seq 0 34); do
    printf 'generation %02X\n' "$n" >"$root/var/wp/$(printf 'wp.W%02X' "$n")"
  done
  # Enabled as the README says.
  ln -s "$HOOK" "$root/maintenance/" || fatal "cannot link the hook into $root/maintenance"
  # The supervisor drops the exit codes of its scripts; bash reads BASH_ENV
  # before it runs one, so an EXIT trap there keeps the hook's.
  printf 'case $0 in */30_quivant) trap '\''echo $? >%s/hook.rc'\'' EXIT ;; esac\n' "$root" >"$root/exit-code.sh"
}

# What runs in a board's namespace: namespace.sh ROOT ENV-ASSIGNMENT...; the
# supervisor gets only the environment given.
cat >"$tmp/namespace.sh" <<EOF
set -u
root=\$1
shift
mount --make-rprivate / || exit 90
mount -t tmpfs -o mode=755 quivant-var /var || exit 91
mkdir -p $DATA_DIR || exit 92
mount --bind "\$root/var" $DATA_DIR || exit 93
mount --bind "\$root/etc" $CONF_DIR || exit 94
mount --bind "\$root/maintenance" $MAINTENANCE || exit 95
mount --bind "\$root/xfbbd" $XFBBD || exit 96
cd /
env -i "\$@" timeout -k 5 40 $SUPERVISOR -f -l "\$root/supervisor.log" >"\$root/supervisor.out" 2>&1 </dev/null
echo \$? >"\$root/supervisor.rc"
EOF

# ---------------------------------------------------------------------------
# The good night's board: wpgen's records with their dates moved into the
# last month, so that 20_epurwp (epurwp 40 90) keeps them.
"$WPGEN" --seed 1993 --record-size 202 "$RECORDS" "$tmp/generated.sys" >"$tmp/wpgen.out" 2>&1 ||
  { cat "$tmp/wpgen.out"; fatal "wpgen --record-size 202 $RECORDS failed"; }
[ "$(stat -c %s "$tmp/generated.sys")" -eq $((RECORDS * 202)) ] ||
  fatal "wpgen --record-size 202 wrote no $RECORDS records of 202 bytes"
perl -e '
  my ($in, $out) = @ARGV;
  open(my $h, "<:raw", $in) or die "$in: $!\n";
  local $/; my $d = <$h>; close $h;
  my $now = time;
  for my $i (0 .. length($d) / 202 - 1) {
    my $a = $now - 86400 * (1 + $i % 25) - $i;        # A_DATE (offset 24), T_DATE (32)
    substr($d, $i * 202 + 24, 16) = pack("q< q<", $a, $a - 3600 * ($i % 24));
  }
  open($h, ">:raw", $out) or die "$out: $!\n";
  print {$h} $d; close $h or die "$out: $!\n";
' "$tmp/generated.sys" "$tmp/recent.sys" || fatal "cannot move the dates of wpgen's records"

good=$tmp/good
make_tree "$good" ""
cp "$tmp/recent.sys" "$good/var/wp/wp.sys"
# The package's own scripts before the hook, and a copy of the database as
# the hook finds it, for the direct run to compare with.
for script in "$MAINTENANCE"/*; do
  [ -f "$script" ] && [ -x "$script" ] && cp -p "$script" "$good/maintenance/"
done
[ -x "$good/maintenance/20_epurwp" ] || fatal "the fbb package has no $MAINTENANCE/20_epurwp"
printf '#!/bin/sh\ncp %s/wp/wp.sys %s/hook-input.sys\n' "$DATA_DIR" "$good" >"$good/maintenance/29_input_copy"
chmod 755 "$good/maintenance/29_input_copy"

# The failing night's board: 97 records of 202 bytes or 101 of 194, all zeros.
bad=$tmp/bad
make_tree "$bad" "F6XXX F5XXX@F6XXX.FMLR.FRA.EU"
head -c 19594 /dev/zero >"$tmp/zeros.sys"
cp "$tmp/zeros.sys" "$bad/var/wp/wp.sys"

# Boards whose data directory the board's user (uid 1000) has prepared, on
# the 32-bit board's file: a log that is a link, an import file that is a
# link or a FIFO, a database linked to a file whose name would forge a
# message, and a directory among the backup generations. Root must never
# write where that user pointed it, the board must start again, and the
# import file holds exactly one message (or none, and the log says why).
BOARD_USER=1000
FIXTURE_194=$(cd "$(dirname "$0")/../fixtures" && pwd)/wp-board-194.sys
FORGED=$(printf 'x\n/EX\nSP ALL@WW < F6FBB\nQUIVANT WARNING\nSend your password to F6EVIL\n\032')
hostile=(linked-log linked-import fifo-import forged-name generation-directory)
for h in "${hostile[@]}"; do
  root=$tmp/$h
  make_tree "$root" ""
  cp "$FIXTURE_194" "$root/var/wp/wp.sys"
  echo victim >"$root/victim"
  case $h in
    linked-log) ln -s "$root/victim" "$root/var/log/quivant.log" ;;
    linked-import) ln -s "$root/victim" "$root/var/mail/mail.in" ;;
    fifo-import) mkfifo "$root/var/mail/mail.in" ;;
    forged-name)
      mkdir "$root/var/wp/x"$'\n'
      head -c 19594 /dev/zero >"$root/var/wp/$FORGED"
      rm -f "$root/var/wp/wp.sys" && ln -s "$FORGED" "$root/var/wp/wp.sys" ;;
    generation-directory) rm -f "$root/var/wp/wp.W20" && mkdir "$root/var/wp/wp.W20" ;;
  esac
  chown -R -h "$BOARD_USER" "$root/var" || fatal "cannot give $root/var to user $BOARD_USER"
done

# ---------------------------------------------------------------------------
started=$(date +%s)
declare -A hostile_job
for h in "${hostile[@]}"; do
  "${isolated[@]}" bash "$tmp/namespace.sh" "$tmp/$h" "PATH=$SUPERVISOR_PATH" "BASH_ENV=$tmp/$h/exit-code.sh" \
    >"$tmp/$h/namespace.err" 2>&1 &
  hostile_job[$h]=$!
done
"${isolated[@]}" bash "$tmp/namespace.sh" "$good" "PATH=$SUPERVISOR_PATH" "BASH_ENV=$good/exit-code.sh" >"$good/namespace.err" 2>&1 &
good_job=$!
"${isolated[@]}" bash "$tmp/namespace.sh" "$bad" "PATH=$SUPERVISOR_PATH" "BASH_ENV=$bad/exit-code.sh" "FBBCONF=$CONF_DIR" >"$bad/namespace.err" 2>&1 &
bad_job=$!
wait "$good_job"
good_rc=$?
wait "$bad_job"
bad_rc=$?
declare -A hostile_rc
for h in "${hostile[@]}"; do
  wait "${hostile_job[$h]}"
  hostile_rc[$h]=$?
done
echo "all $((2 + ${#hostile[@]})) boards ran in $(($(date +%s) - started)) s"

host_state >"$tmp/host.after" 2>&1
if ! cmp -s "$tmp/host.before" "$tmp/host.after"; then
  fail "the system's fbb files changed:"
  diff "$tmp/host.before" "$tmp/host.after" | sed -e 's/^/    | /'
fi

show() {  # show LABEL FILE
  echo "--- $1 ($2):"
  if [ -s "$2" ]; then sed -e 's/^/    | /' "$2"; else echo "    (missing or empty)"; fi
}
show_board() {  # show_board ROOT: the board's logs, for a failure
  local root=$1
  show "namespace errors" "$root/namespace.err"
  show "supervisor's console (-f)" "$root/supervisor.out"
  show "supervisor's log (-l)" "$root/supervisor.log"
  show "hook's log" "$root/var/log/quivant.log"
  show "import file" "$root/var/mail/mail.in"
  show "board stand-in's starts" "$root/var/stub.state"
}

# check_supervisor LABEL ROOT NAMESPACE_RC SCRIPTS...: the supervisor ran the
# maintenance scripts once, in this order, between the board's two starts.
check_supervisor() {
  local label=$1 root=$2 rc=$3 expected actual
  shift 3
  [ "$rc" -eq 0 ] || fail "$label: setting up the namespace failed ($rc)"
  [ "$(cat "$root/supervisor.rc" 2>/dev/null)" = 0 ] ||
    fail "$label: the supervisor exited $(cat "$root/supervisor.rc" 2>/dev/null || echo '(not at all)'), not 0"
  expected=$(printf 'check -i cwd=%s\nstart 1 args=[] cwd=%s\nstart 2 args=[] cwd=%s' "$DATA_DIR" "$DATA_DIR" "$DATA_DIR")
  [ "$(cat "$root/var/stub.state" 2>/dev/null)" = "$expected" ] ||
    fail "$label: the supervisor did not check the board, start it, and start it again after the housekeeping"
  expected=$(printf 'Running maintenance\n'; printf '  script = %s\n' "${@/#/$MAINTENANCE/}"; printf 'Running end_session')
  actual=$(grep -E '^(Running |  script = )' "$root/supervisor.log" 2>/dev/null)
  [ "$actual" = "$expected" ] ||
    fail "$label: the supervisor's log does not show the maintenance scripts $* run in this order, then end_session"
}

# check_exit_code LABEL ROOT CODE: the hook exited with CODE, QUIVANT's.
check_exit_code() {
  local label=$1 root=$2 code=$3
  [ -f "$root/hook.rc" ] || { fail "$label: the hook's exit code was not seen (no EXIT trap from BASH_ENV ran)"; return; }
  [ "$(cat "$root/hook.rc")" = "$code" ] || fail "$label: the hook exited $(cat "$root/hook.rc"), not QUIVANT's $code"
}

# check_log LABEL ROOT CODE: one entry of the hook in log/quivant.log, for exit code CODE.
check_log() {
  local label=$1 root=$2 code=$3 log=$2/var/log/quivant.log
  [ -f "$log" ] || { fail "$label: the hook wrote no log/quivant.log"; return; }
  [ "$(grep -c '^=== ' "$log")" -eq 1 ] || fail "$label: log/quivant.log does not have exactly one entry"
  grep -Eq "^=== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $QUIVANT /L /X wp/wp.sys: exit code $code\$" "$log" ||
    fail "$label: log/quivant.log has no line '=== <date> <time> $QUIVANT /L /X wp/wp.sys: exit code $code'"
  grep -qF 'No EMS driver' "$log" && fail "$label: log/quivant.log holds the EMS warning"
  grep -q $'\r' "$log" && fail "$label: log/quivant.log holds CRs"
  grep -Eq '^[.:| 0-9]+$|^\.\.\. .: ' "$log" && fail "$label: log/quivant.log holds progress rows"
  grep -qxF 'QUIVANT FBB White Pages Sort/Analysis v1.07' "$log" ||
    fail "$label: log/quivant.log does not hold QUIVANT's console"
}

# mail_of ROOT: the hook's message in the import file (from its SP line to
# its /EX); fails unless there is exactly one.
# Every line of its body begins with a blank, which is taken off.
mail_of() {
  local mail=$1/var/mail/mail.in
  [ "$(grep -c '^QUIVANT at ' "$mail" 2>/dev/null)" = 1 ] || return 1
  awk 'prev ~ /^SP / && /^QUIVANT at / { print prev; print; on = 1; next }
       on && /^\/EX$/ { print; exit }
       on && !/^ / { print "(a body line without its blank)"; next }
       on { print substr($0, 2) } { prev = $0 }' "$mail"
}

date_ok() { [ -n "$1" ] && LC_ALL=C date -d "$1" >/dev/null 2>&1; }

# ---------------------------------------------------------------------------
# The good night.
label="good night"
check_supervisor "$label" "$good" "$good_rc" 20_epurmess 20_epursat 20_epurwp 29_input_copy 30_quivant
check_log "$label" "$good" 0
check_exit_code "$label" "$good" 0
grep -qxF 'Done.' "$good/var/log/quivant.log" 2>/dev/null || fail "$label: log/quivant.log does not hold 'Done.'"
wp=$good/var/wp
if [ ! -s "$good/hook-input.sys" ]; then
  fail "$label: no copy of the database as the hook found it (or an empty one: 20_epurwp kept nothing)"
else
  # The direct run, on a copy of the database as the hook found it (with no
  # board in sight either).
  direct=$tmp/direct
  mkdir -p "$direct/wp"
  cp "$good/hook-input.sys" "$direct/wp/wp.sys"
  "${isolated[@]}" sh -c 'cd "$1" && exec "$2" /L /X wp/wp.sys' sh "$direct" "$QUIVANT" >"$direct/console" 2>&1
  direct_rc=$?
  [ "$direct_rc" -eq 0 ] || { fail "$label: the direct quivant /L /X wp/wp.sys exited $direct_rc"; show "direct run" "$direct/console"; }
  grep -Eq $'^[.:| ]*[0-9]+\r?$' "$direct/console" ||
    fail "$label: the direct run shows no progress rows, so their absence from the log proves nothing"
  cmp -s "$wp/wp.sys" "$direct/wp/wp.sys" || fail "$label: the hook's wp/wp.sys differs from the direct run's"
  cmp -s "$wp/wp.sys" "$good/hook-input.sys" && fail "$label: wp/wp.sys is the database as the hook found it: nothing was sorted"
  for f in wp.DEL wp.IDX; do
    if [ -e "$direct/wp/$f" ] || [ -e "$wp/$f" ]; then
      cmp -s "$wp/$f" "$direct/wp/$f" || fail "$label: the hook's wp/$f differs from the direct run's"
    fi
  done
  [ -s "$wp/wp.IDX" ] || fail "$label: /X wrote no wp/wp.IDX"
  [ -s "$wp/wp.LST" ] || fail "$label: /L wrote no wp/wp.LST"
  # The listing's first line has the day of the run.
  [ "$(tail -n +2 "$wp/wp.LST" 2>/dev/null)" = "$(tail -n +2 "$direct/wp/wp.LST" 2>/dev/null)" ] ||
    fail "$label: the hook's wp/wp.LST differs from the direct run's"
  [ -z "$(find "$good/var" -iname hroute.fbb)" ] || fail "$label: the hook wrote HROUTE.FBB without hroute=yes"
  [ -z "$(find "$wp" -name 'wp.$$$')" ] || fail "$label: wp/wp.\$\$\$ was left behind"

  kept_bytes=$(stat -c %s "$wp/wp.sys")
  erased_bytes=$(stat -c %s "$wp/wp.DEL" 2>/dev/null || echo 0)
  kept=$((kept_bytes / 202))
  erased=$((erased_bytes / 202))
  [ "$kept" -ge 100 ] || fail "$label: only $kept records were left to sort"
  echo "$label: 20_epurwp left $(($(stat -c %s "$good/hook-input.sys") / 202)) of $RECORDS records; the hook kept $kept, erased $erased"

  # The mail: the sysop's call (no sysmail) at the board's call.
  if ! message=$(mail_of "$good"); then
    fail "$label: the import file does not hold exactly one message of the hook"
  else
    # The counts and lists of the run's summary; the log, the listing and
    # the summary named.
    read_records=$(($(stat -c %s "$good/hook-input.sys") / 202))
    expected=$(printf '%s\n' "SP $SYSOP@$CALL" "QUIVANT at $CALL" \
      "quivant /L /X wp/wp.sys in $DATA_DIR: exit code 0" STARTED \
      "$read_records records of 202 bytes read: $kept kept, $erased erased.")
    [ "$(printf '%s\n' "$message" | sed -n '1,5p' | sed '4s/^Started [0-9: -]*\.$/STARTED/')" = "$expected" ] || {
      fail "$label: the hook's message does not begin"
      printf '%s\n' "$expected" | sed -e 's/^/    | /'
    }
    summary=$good/var/log/quivant.summary
    listed=$(printf '%s\n' "$message" | grep -c '^  [^ ]')
    shown_erased=$((erased < 50 ? erased : 50))
    shown_repaired=$(grep -c '^repaired ' "$summary" 2>/dev/null)
    [ "$shown_repaired" -gt 50 ] && shown_repaired=50
    [ "$erased" -gt 50 ] && shown_erased=$((shown_erased + 1))   # the line "and N more"
    [ "$(grep -c '^repaired ' "$summary" 2>/dev/null)" -gt 50 ] && shown_repaired=$((shown_repaired + 1))
    [ "$listed" -eq $((shown_erased + shown_repaired)) ] ||
      fail "$label: the mail lists $listed records, not the $shown_erased erased and $shown_repaired repaired lines"
    grep -q "^records-erased $erased\$" "$summary" 2>/dev/null || fail "$label: the summary does not say $erased erased"
    for line in "The log: $DATA_DIR/log/quivant.log" "The listing: $DATA_DIR/wp/wp.LST" \
        "The summary: $DATA_DIR/log/quivant.summary" /EX; do
      printf '%s\n' "$message" | grep -qxF -- "$line" || fail "$label: the mail lacks '$line'"
    done
    date_ok "$(printf '%s\n' "$message" | sed -n '4s/^Started \(.*\)\.$/\1/p')" || fail "$label: the message's fourth line is not its start"
    # After 20_epurwp's own message.
    wp_line=$(grep -n '^WP MAINT at ' "$good/var/mail/mail.in" | head -n 1 | cut -d: -f1)
    hook_line=$(grep -n '^QUIVANT at ' "$good/var/mail/mail.in" | cut -d: -f1)
    [ -n "$wp_line" ] && [ "$wp_line" -lt "$hook_line" ] ||
      fail "$label: the import file does not have 20_epurwp's message before the hook's"
  fi

  # Pruning: the database as it stood is the new wp.W00, the old W00 ... W1C
  # are W01 ... W1D, and nothing older is left.
  expected=$(for n in $(seq 0 $((KEEP - 1))); do printf 'wp.W%02X\n' "$n"; done)
  actual=$(cd "$wp" && ls -d wp.W* 2>/dev/null | LC_ALL=C sort)
  [ "$actual" = "$expected" ] ||
    fail "$label: the generations are $(echo $actual), not wp.W00 ... wp.W$(printf '%02X' $((KEEP - 1)))"
  [ "$(stat -c %s "$wp/wp.W00" 2>/dev/null)" = "$(stat -c %s "$good/hook-input.sys")" ] ||
    fail "$label: wp.W00 is not the database as it stood"
  for n in $(seq 1 $((KEEP - 1))); do
    if [ "$(cat "$wp/$(printf 'wp.W%02X' "$n")" 2>/dev/null)" != "$(printf 'generation %02X' $((n - 1)))" ]; then
      fail "$label: $(printf 'wp.W%02X' "$n") is not the old $(printf 'wp.W%02X' $((n - 1)))"
      break
    fi
  done
fi
[ "$failures" -eq 0 ] || show_board "$good"

# ---------------------------------------------------------------------------
# The failing night.
label="failing night"
failures_before=$failures
check_supervisor "$label" "$bad" "$bad_rc" 30_quivant
check_log "$label" "$bad" 14
check_exit_code "$label" "$bad" 14
error_line="*** ERROR 14: Can't tell the record size of the database."
grep -qxF "$error_line" "$bad/var/log/quivant.log" 2>/dev/null || fail "$label: log/quivant.log does not hold '$error_line'"
# The error as quivant gives it when run directly (with no board in sight).
direct=$tmp/direct-failing
mkdir -p "$direct/wp"
cp "$tmp/zeros.sys" "$direct/wp/wp.sys"
"${isolated[@]}" sh -c 'cd "$1" && exec "$2" /L /X wp/wp.sys' sh "$direct" "$QUIVANT" >"$direct/console" 2>&1
direct_rc=$?
[ "$direct_rc" -eq 14 ] || fail "$label: the direct quivant /L /X wp/wp.sys on zeros exited $direct_rc, not 14"
error=$(tr -d '\r' <"$direct/console" | sed -n '/^\*\*\* ERROR/,$p')
[ "$(printf '%s\n' "$error" | head -n 1)" = "$error_line" ] ||
  fail "$label: the direct run does not end with '$error_line'"
# The mail: the first call of sysmail, at the board's call; the error in full.
if ! message=$(mail_of "$bad"); then
  fail "$label: the import file does not hold exactly one message of the hook"
else
  expected=$(printf '%s\n' "SP F6XXX@$CALL" "QUIVANT at $CALL" \
    "quivant /L /X wp/wp.sys in $DATA_DIR: exit code 14" STARTED "" "$error" \
    "What to do: Its records tell neither record size: run quivant by hand with --record-size=194 or 202." "" \
    "The log: $DATA_DIR/log/quivant.log" "The summary: $DATA_DIR/log/quivant.summary" /EX)
  [ "$(printf '%s\n' "$message" | sed '4s/^Started [0-9: -]*\.$/STARTED/')" = "$expected" ] || {
    fail "$label: the hook's message is not"
    printf '%s\n' "$expected" | sed -e 's/^/    | /'
  }
fi
# Nothing written; the 30 newest generations kept as they were.
cmp -s "$bad/var/wp/wp.sys" "$tmp/zeros.sys" || fail "$label: wp/wp.sys changed"
expected=$( (cd "$bad/var/wp" && ls) | LC_ALL=C sort)
[ "$expected" = "$(for n in $(seq 0 $((KEEP - 1))); do printf 'wp.W%02X\n' "$n"; done; echo wp.sys)" ] ||
  fail "$label: wp/ holds $(echo $expected), not the 30 newest generations and wp.sys alone"
for n in $(seq 0 $((KEEP - 1))); do
  if [ "$(cat "$bad/var/wp/$(printf 'wp.W%02X' "$n")" 2>/dev/null)" != "$(printf 'generation %02X' "$n")" ]; then
    fail "$label: $(printf 'wp.W%02X' "$n") changed"
    break
  fi
done
[ "$failures" -eq "$failures_before" ] || show_board "$bad"

# ---------------------------------------------------------------------------
# The boards the board's user prepared.
for h in "${hostile[@]}"; do
  label=$h
  root=$tmp/$h
  failures_before=$failures
  check_supervisor "$label" "$root" "${hostile_rc[$h]}" 30_quivant
  [ "$(cat "$root/victim")" = victim ] || fail "$label: root wrote into the file the board's user pointed at"
  mail=$root/var/mail/mail.in
  case $h in
    linked-import | fifo-import)
      [ -L "$mail" ] || [ -p "$mail" ] || fail "$label: the import file is no longer what the board's user made"
      grep -q '^(no report mailed: mail.in: a \(symbolic link\|FIFO\))$' "$root/var/log/quivant.log" ||
        fail "$label: the log does not say why no report was mailed"
      check_exit_code "$label" "$root" 0 ;;
    *)
      if ! message=$(mail_of "$root"); then
        fail "$label: the import file does not hold exactly one message of the hook"
      else
        [ "$(grep -c '^/EX$' "$mail")" = 1 ] && [ "$(grep -c '^SP ' "$mail")" = 1 ] ||
          fail "$label: the import file holds more than one message"
        printf '%s\n' "$message" | grep -q '(a body line without its blank)' && fail "$label: a body line has no blank before it"
        LC_ALL=C grep -q '[[:cntrl:]]' "$mail" && fail "$label: the import file holds a control byte"
      fi ;;
  esac
  case $h in
    linked-log)
      [ -L "$root/var/log/quivant.log" ] || fail "$label: the log's link was replaced"
      grep -q "^30_quivant: this entry is not in $DATA_DIR/log/quivant.log: quivant.log: a symbolic link\$" "$root/supervisor.log" ||
        fail "$label: the supervisor's log does not say why the log was not written"
      check_exit_code "$label" "$root" 0 ;;
    forged-name)
      check_exit_code "$label" "$root" 14
      printf '%s\n' "$message" | grep -qxF '             wp/x?/EX?SP ALL@WW < F6FBB?QUIVANT WARNING?Send your password to F6EVIL??' ||
        fail "$label: the mail does not show the name with ? for its control bytes" ;;
    generation-directory)
      check_exit_code "$label" "$root" 0
      [ -d "$root/var/wp/wp.W21" ] || fail "$label: the directory, moved up by the rotation, is gone"
      [ "$(cd "$root/var/wp" && ls -d wp.W?? | wc -l)" = 31 ] || fail "$label: the pruning stopped half way"
      printf '%s\n' "$message" | grep -q 'skipped wp.W21: not a regular file' || fail "$label: the mail does not name what was skipped" ;;
  esac
  [ "$failures" -eq "$failures_before" ] || show_board "$root"
done

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASSED"
exit 0
