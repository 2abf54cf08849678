#!/bin/bash
# A run is not held up by another process's file or directory on a hung
# mount.
#
#   bash tests/safety/hung_mount_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# Before it touches the database the run looks for another program that has
# it open for writing, and for a running board (a process named xfbbd) that
# works on it. A process that holds a file on a FUSE (or NFS, sshfs) mount
# whose server no longer answers must not stop that look: a call that asked
# that file system about the file would wait for ever, and not even SIGTERM
# would end the run.
#
# The test mounts a bindfs of a scratch directory and stops the bindfs
# daemon (SIGSTOP), with these processes of root's beside it, and sorts a
# database elsewhere after each joins (the run must end within 3 s):
#
#  1. one that holds a file on the mount open for writing: the run sorts;
#  2. one named xfbbd whose working directory is on the mount: the mount
#     table places it there, nothing asks the mount, and the run sorts;
#  3. one named xfbbd whose configuration (FBBCONF) is on the mount: it
#     cannot be read, so after 2 s the board counts as running: error 10,
#     naming it, "could not be looked at within 2 s", and the run ends
#     though the look is still stuck in the mount.
#
# The test runs in PID and mount namespaces of its own (`unshare --pid
# --mount-proc`): the run sees only its processes, and the mount vanishes
# with the namespace whatever happens. Everything is undone afterwards.
#
# Exit 0 when it passes, 1 on a failure, 77 (skipped) when not root, or when
# bindfs, /dev/fuse or a PID namespace is missing; with
# QUIVANT_FBB_REQUIRED=1 a missing bindfs is a failure.

set -u

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
take_binaries "$@"
LIMIT=30     # seconds a run may take before timeout ends it
QUICKLY=3    # seconds within which it must have ended on its own


for program in "$QUIVANT" "$WPGEN"; do
  if [ ! -f "$program" ] || [ ! -x "$program" ]; then fatal "$program is not an executable file"; fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: mounting a FUSE file system for the test takes root"
  exit 77
fi
if ! command -v bindfs >/dev/null 2>&1; then
  # Where it must run (CI on amd64), a missing bindfs is a failure.
  [ "${QUIVANT_FBB_REQUIRED:-}" = 1 ] && fatal "bindfs is not installed"
  echo "SKIPPED: bindfs is not installed"
  exit 77
fi
if [ ! -c /dev/fuse ]; then
  echo "SKIPPED: there is no /dev/fuse"
  exit 77
fi
if [ -z "${QUIVANT_HUNG_TEST_ISOLATED:-}" ]; then
  if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIPPED: unshare --pid --mount-proc is not available"
    exit 77
  fi
  QUIVANT_HUNG_TEST_ISOLATED=1 exec unshare --pid --fork --mount-proc --kill-child bash "$0" "$@"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quivant-hung-XXXXXX") || fatal "cannot make a temporary directory"
source_dir=$tmp/source
mount_dir=$tmp/mount
db_dir=$tmp/db
mkdir "$source_dir" "$mount_dir" "$db_dir" "$tmp/bin" || fatal "cannot make the test's directories"

bindfs_pid=
helpers=()
mounted() { awk -v at="$mount_dir" '$5 == at { found = 1 } END { exit !found }' /proc/self/mountinfo; }
cleanup() {
  local pid
  [ -n "$bindfs_pid" ] && kill -CONT "$bindfs_pid" 2>/dev/null
  for pid in "${helpers[@]}"; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if mounted; then
    fusermount -u "$mount_dir" 2>/dev/null || umount -l "$mount_dir" 2>/dev/null
  fi
  if [ -n "$bindfs_pid" ]; then
    # Unmounted, the daemon ends by itself.
    for _ in $(seq 50); do kill -0 "$bindfs_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$bindfs_pid" 2>/dev/null
    wait "$bindfs_pid" 2>/dev/null
  fi
  # Never remove through a mount that is still there.
  if mounted; then
    echo "WARNING: $mount_dir is still mounted; $tmp is left in place"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

"$WPGEN" --seed 1993 --order random 1000 "$tmp/WP.SYS" >"$tmp/wpgen.out" 2>&1 ||
  fatal "wpgen failed: $(cat "$tmp/wpgen.out")"
echo "a file on the mount" >"$source_dir/held"
mkdir "$source_dir/board"
echo "data = $tmp/nowhere" >"$source_dir/fbb.conf"
cp /bin/sleep "$tmp/bin/xfbbd" || fatal "cannot make a program named xfbbd"

# The daemon in the foreground, so that its process id is known; with no
# attribute cache every question about the file goes to it.
bindfs -f -o attr_timeout=0,entry_timeout=0 "$source_dir" "$mount_dir" >"$tmp/bindfs.out" 2>&1 &
bindfs_pid=$!
for _ in $(seq 100); do mounted && break; kill -0 "$bindfs_pid" 2>/dev/null || break; sleep 0.1; done
if ! mounted; then
  # A machine (a container) that refuses FUSE mounts cannot run the test.
  echo "SKIPPED: bindfs could not mount: $(cat "$tmp/bindfs.out")"
  bindfs_pid=
  exit 77
fi

# running PID NAME FD: the helper PID runs NAME (its shell has made way for
# it), with descriptor FD open if one is given.
running() {
  local i
  for i in $(seq 100); do
    if [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] && { [ -z "${3:-}" ] || [ -e "/proc/$1/fdinfo/$3" ]; }; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

(cd "$tmp" && exec sleep 600 3<>"$mount_dir/held") &
helpers+=($!)
running "${helpers[0]}" sleep 3 || fatal "the holder never held $mount_dir/held"
# The board's working directory is entered while the mount answers; it
# becomes a board only once it is told to.
mkfifo "$tmp/go" || fatal "cannot make a FIFO"
(cd "$mount_dir/board" && read -r _ <"$tmp/go" && exec "$tmp/bin/xfbbd" 600) &
helpers+=($!)
board_in_mount=${helpers[1]}
for _ in $(seq 100); do [ "$(readlink "/proc/$board_in_mount/cwd")" = "$mount_dir/board" ] && break; sleep 0.05; done
[ "$(readlink "/proc/$board_in_mount/cwd")" = "$mount_dir/board" ] || fatal "the board never entered $mount_dir/board"

kill -STOP "$bindfs_pid" || fatal "cannot stop the bindfs daemon"
for _ in $(seq 100); do
  state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$bindfs_pid/stat" 2>/dev/null)
  [ "$state" = T ] && break
  sleep 0.1
done
[ "$state" = T ] || fatal "the bindfs daemon did not stop (state $state)"

# sort_once LABEL CODE [LINE...]: QUIVANT on a fresh copy of the database ends
# within QUICKLY seconds with exit code CODE; for 0 with "Done.", otherwise
# with the lines of error CODE (after its first) given.
sort_once() {
  local label=$1 code=$2 start elapsed_ms rc expected
  shift 2
  rm -f "$db_dir"/*
  cp "$tmp/WP.SYS" "$db_dir/WP.SYS"
  start=$(date +%s%N)
  (cd "$db_dir" && exec timeout -k 5 "$LIMIT" "$QUIVANT" WP.SYS) >"$tmp/run.out" 2>&1
  rc=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  echo "$label: the run ended after ${elapsed_ms} ms with exit code $rc"
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    fail "$label: the run was still running after ${LIMIT} s"
  elif [ "$rc" -ne "$code" ]; then
    fail "$label: the run's exit code is $rc, not $code"
  elif [ "$code" -eq 0 ] && ! tr -d '\r' <"$tmp/run.out" | grep -qx 'Done\.'; then
    fail "$label: the run did not end with Done."
  elif [ "$code" -ne 0 ]; then
    expected=$(printf '%s\n' "$@")
    if [ "$(tr -d '\r' <"$tmp/run.out" | tail -n $# | sed -e 's/^ *//')" != "$expected" ]; then
      fail "$label: the run did not end with the lines: $*"
    fi
  fi
  if [ "$elapsed_ms" -gt $((QUICKLY * 1000)) ]; then
    fail "$label: the run took ${elapsed_ms} ms, more than ${QUICKLY} s"
  fi
  [ "$failures" -eq 0 ] || sed -e 's/\r$//' -e 's/^/    | /' "$tmp/run.out" | tail -n 15
}

sort_once "a writer's file on the hung mount" 0
echo go >"$tmp/go"
running "$board_in_mount" xfbbd || fatal "the board in the mount never ran"
sort_once "a board whose working directory is on the hung mount (process $board_in_mount)" 0

(cd "$tmp" && FBBCONF="$mount_dir/fbb.conf" exec "$tmp/bin/xfbbd" 600) &
helpers+=($!)
running "${helpers[2]}" xfbbd || fatal "the board configured on the mount never ran"
configured=${helpers[2]}
sort_once "a board whose configuration is on the hung mount (process $configured)" 10 \
  "*** ERROR 10: Database is open in another program." "WP.SYS" "process $configured (xfbbd)" \
  "could not be looked at within 2 s"

if [ "$failures" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "PASSED"
exit 0
