#!/bin/bash
# A run is not held up by another process's file on a hung mount.
#
#   bash tests/safety/hung_mount_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# Before it touches the database the run looks for another program that has
# it open for writing, through every descriptor of every process. A process
# that holds a file on a FUSE (or NFS, sshfs) mount whose server no longer
# answers must not stop that look: a call that asked that file system about
# the file would wait for ever, and not even SIGTERM would end the run.
#
# The test mounts a bindfs of a scratch directory, has a background process
# hold a file on it open for writing, stops the bindfs daemon (SIGSTOP), and
# sorts a database elsewhere under `timeout 30`: the run must end normally,
# exit 0, well within that. Everything is undone afterwards.
#
# Exit 0 when it passes, 1 on a failure, 77 (skipped) when not root, or when
# bindfs or /dev/fuse is missing; with QUIVANT_FBB_REQUIRED=1 a missing
# bindfs is a failure.

set -u

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
take_binaries "$@"
LIMIT=30     # seconds the run may take before timeout ends it
QUICKLY=15   # seconds within which it must have ended on its own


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

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quivant-hung-XXXXXX") || fatal "cannot make a temporary directory"
source_dir=$tmp/source
mount_dir=$tmp/mount
db_dir=$tmp/db
mkdir "$source_dir" "$mount_dir" "$db_dir" || fatal "cannot make the test's directories"

bindfs_pid=
holder_pid=
mounted() { awk -v at="$mount_dir" '$5 == at { found = 1 } END { exit !found }' /proc/self/mountinfo; }
cleanup() {
  [ -n "$bindfs_pid" ] && kill -CONT "$bindfs_pid" 2>/dev/null
  if [ -n "$holder_pid" ]; then
    kill -KILL "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
  fi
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

"$WPGEN" --seed 1993 --order random 1000 "$db_dir/WP.SYS" >"$tmp/wpgen.out" 2>&1 ||
  fatal "wpgen failed: $(cat "$tmp/wpgen.out")"
echo "a file on the mount" >"$source_dir/held"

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

(cd "$tmp" && exec sleep 600 3<>"$mount_dir/held") &
holder_pid=$!
# The subshell opens fd 3 before it becomes sleep: wait for both, or the
# check below can still read the shell's name.
for _ in $(seq 100); do
  [ -e "/proc/$holder_pid/fdinfo/3" ] && [ "$(cat "/proc/$holder_pid/comm" 2>/dev/null)" = sleep ] && break
  sleep 0.1
done
[ -e "/proc/$holder_pid/fdinfo/3" ] || fatal "the holder never opened $mount_dir/held"
[ "$(cat "/proc/$holder_pid/comm")" = sleep ] || fatal "the holder is not running sleep"

kill -STOP "$bindfs_pid" || fatal "cannot stop the bindfs daemon"
for _ in $(seq 100); do
  state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$bindfs_pid/stat" 2>/dev/null)
  [ "$state" = T ] && break
  sleep 0.1
done
[ "$state" = T ] || fatal "the bindfs daemon did not stop (state $state)"

start=$(date +%s%N)
(cd "$db_dir" && exec timeout -k 5 "$LIMIT" "$QUIVANT" WP.SYS) >"$tmp/run.out" 2>&1
code=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "the run ended after ${elapsed_ms} ms with exit code $code"

failed=0
if [ "$code" -ne 0 ]; then
  [ "$code" -eq 124 ] || [ "$code" -eq 137 ] && echo "FAIL: the run was still running after ${LIMIT} s"
  echo "FAIL: the run's exit code is $code, not 0"
  sed -e 's/\r$//' -e 's/^/    | /' "$tmp/run.out" | tail -n 15
  failed=1
elif ! tr -d '\r' <"$tmp/run.out" | grep -qx 'Done\.'; then
  echo "FAIL: the run did not end with Done."
  failed=1
elif [ "$elapsed_ms" -gt $((QUICKLY * 1000)) ]; then
  echo "FAIL: the run took ${elapsed_ms} ms, more than ${QUICKLY} s"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "PASSED"
exit 0
