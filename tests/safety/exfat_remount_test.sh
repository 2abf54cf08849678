#!/bin/bash
# A run killed on an exFAT stick, the stick mounted again (exFAT gives its
# files new inode numbers at every mount), and the next run named another
# way: every record is once in the database and the erased-records file.
#
#   bash tests/safety/exfat_remount_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# An exFAT image on a loop device, mounted with exfat-fuse. Each round kills
# a run (strace injects SIGKILL at a chosen call), unmounts, detaches the
# loop device, attaches the image again, mounts it at another place, and
# checks that the inode numbers changed (or the round proves nothing, and
# the test fails saying so); then runs again under another spelling of the
# path and compares the database and wp.DEL with those of complete runs.
#
#   round 1: killed at the removal of wp.JNL, after the replacement: wp.DEL
#            is kept, the next run appends its own records once.
#   round 2: killed at the replacement itself (the rename of wp.$$$): what
#            the run had appended to wp.DEL is taken back.
#
# Exit 0 when it passes, 1 on a failure, 77 (skipped) when not root, or when
# exfat-fuse, mkfs.exfat, strace, loop devices or /dev/fuse are missing;
# with QUIVANT_FBB_REQUIRED=1 a missing program is a failure.

set -u

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
take_binaries "$@"

for program in "$QUIVANT" "$WPGEN"; do
  if [ ! -f "$program" ] || [ ! -x "$program" ]; then fatal "$program is not an executable file"; fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: mounting a loop device takes root"
  exit 77
fi
for program in mount.exfat-fuse mkfs.exfat strace losetup fusermount; do
  if ! command -v "$program" >/dev/null 2>&1; then
    [ "${QUIVANT_FBB_REQUIRED:-}" = 1 ] && fatal "$program is not installed"
    echo "SKIPPED: $program is not installed"
    exit 77
  fi
done
if [ ! -c /dev/fuse ]; then
  echo "SKIPPED: there is no /dev/fuse"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quivant-exfat-XXXXXX") || fatal "cannot make a temporary directory"
image=$tmp/stick.img
reference=$tmp/reference
loop=
mounted_at=
unmount() {
  if [ -n "$mounted_at" ]; then
    fusermount -u "$mounted_at" 2>/dev/null || umount -l "$mounted_at" 2>/dev/null
    mounted_at=
  fi
  if [ -n "$loop" ]; then
    losetup -d "$loop" 2>/dev/null
    loop=
  fi
}
cleanup() {
  unmount
  if grep -q " $tmp/" /proc/self/mounts; then
    echo "WARNING: a mount under $tmp is still there; $tmp is left in place"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Attaches the image and mounts it at $1.
mount_at() {
  mkdir -p "$1"
  loop=$(losetup -f --show "$image" 2>"$tmp/losetup.out") || {
    echo "SKIPPED: no loop device: $(cat "$tmp/losetup.out")"
    exit 77
  }
  if ! mount.exfat-fuse "$loop" "$1" >"$tmp/mount.out" 2>&1; then
    echo "SKIPPED: exfat-fuse could not mount: $(cat "$tmp/mount.out")"
    exit 77
  fi
  mounted_at=$1
}

mkdir -p "$reference"
"$WPGEN" --seed 1993 --order random 20000 "$reference/wp.sys" >"$tmp/wpgen.out" 2>&1 ||
  fatal "wpgen failed: $(cat "$tmp/wpgen.out")"
cp "$reference/wp.sys" "$tmp/original"
# Complete runs: one, and a second on its result.
(cd "$reference" && "$QUIVANT" wp.sys >/dev/null) || fatal "the reference run failed"
cp "$reference/wp.sys" "$tmp/sorted"
cp "$reference/wp.DEL" "$tmp/erased"
(cd "$reference" && "$QUIVANT" wp.sys >/dev/null) || fatal "the second reference run failed"
cp "$reference/wp.sys" "$tmp/resorted"
cp "$reference/wp.DEL" "$tmp/erased_twice"
[ -s "$tmp/erased" ] || fatal "the reference run erased nothing"

same() { cmp -s "$1" "$2"; }

failed=0
round=0
for kill_at in journal replacement; do
  round=$((round + 1))
  truncate -s 0 "$image"
  truncate -s 96M "$image"
  mkfs.exfat "$image" >"$tmp/mkfs.out" 2>&1 || fatal "mkfs.exfat failed: $(cat "$tmp/mkfs.out")"
  mount_at "$tmp/first"
  mkdir "$mounted_at/wp"
  for m in a b c d e f g h; do echo "$m" >"$mounted_at/wp/marker-$m"; done
  cp "$tmp/original" "$mounted_at/wp/wp.sys"

  # The kill: SIGKILL at the chosen call, by the system's own hand.
  case $kill_at in
    journal) filter=(-P wp/wp.JNL -e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL) ;;
    replacement) filter=(-P "wp/wp.\$\$\$" -e trace=rename,renameat,renameat2 \
                           -e inject=rename,renameat,renameat2:signal=KILL) ;;
  esac
  (cd "$mounted_at" && exec strace -f -qq -o /dev/null "${filter[@]}" "$QUIVANT" wp/wp.sys) >"$tmp/killed.out" 2>&1
  code=$?
  [ -e "$mounted_at/wp/wp.JNL" ] || { echo "FAIL: round $round: the killed run left no journal (exit $code)"; failed=1; }
  before=$(stat -c '%i' "$mounted_at/wp/wp.sys" "$mounted_at/wp/wp.JNL" | tr '\n' ' ')

  # The stick comes back: another loop device if the system gives one, and
  # another place.
  unmount
  mount_at "$tmp/second"
  for m in h g f e d c b a; do stat "$mounted_at/wp/marker-$m" >/dev/null; done
  after=$(stat -c '%i' "$mounted_at/wp/wp.sys" "$mounted_at/wp/wp.JNL" | tr '\n' ' ')
  echo "round $round (killed at the $kill_at, exit $code): inodes of wp.sys and wp.JNL $before-> $after"
  if [ "$before" = "$after" ]; then
    echo "FAIL: round $round: the remount did not renumber the inodes; the round proves nothing"
    failed=1
  fi

  (cd / && "$QUIVANT" "$mounted_at/wp/wp.sys") >"$tmp/rerun.out" 2>&1
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "FAIL: round $round: the next run ended with $code"
    sed -e 's/\r$//' -e 's/^/    | /' "$tmp/rerun.out" | tail -n 12
    failed=1
  fi
  if [ "$kill_at" = journal ]; then
    same "$mounted_at/wp/wp.sys" "$tmp/resorted" && same "$mounted_at/wp/wp.DEL" "$tmp/erased_twice" || {
      echo "FAIL: round $round: records lost or doubled ($(stat -c %s "$mounted_at/wp/wp.DEL") bytes of wp.DEL," \
           "$(stat -c %s "$tmp/erased_twice") expected)"
      failed=1
    }
  else
    same "$mounted_at/wp/wp.sys" "$tmp/sorted" && same "$mounted_at/wp/wp.DEL" "$tmp/erased" || {
      echo "FAIL: round $round: records lost or doubled ($(stat -c %s "$mounted_at/wp/wp.DEL") bytes of wp.DEL," \
           "$(stat -c %s "$tmp/erased") expected)"
      failed=1
    }
  fi
  [ -e "$mounted_at/wp/wp.JNL" ] && { echo "FAIL: round $round: the journal is still there"; failed=1; }
  tr -d '\r' <"$tmp/rerun.out" | grep '^\*\*\* WARNING' | sed 's/^/    /'
  unmount
done

if [ "$failed" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "PASSED"
exit 0
