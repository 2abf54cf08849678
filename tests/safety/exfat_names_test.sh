#!/bin/bash
# On a real exFAT, a work file that is the database under another spelling
# of its path is refused before anything is written.
#
#   bash tests/safety/exfat_names_test.sh QUIVANT_BINARY WPGEN_BINARY
#
# exfat-fuse folds the case of names but gives every spelling of a name, and
# of a directory, an inode of its own: only the directory and the stored
# name tell that HROUTE.FBB and ./hroute.fbb are one file. Each spelling
# below must stop with error 8 naming the work file, and leave the database
# byte for byte as it was, with nothing beside it.
#
# Exit 0 when it passes, 1 on a failure, 77 (skipped) when not root, or when
# exfat-fuse, mkfs.exfat, losetup or /dev/fuse are missing; with
# QUIVANT_FBB_REQUIRED=1 (CI on amd64) a missing tool is a failure.

set -u

# shellcheck source=../support/test_lib.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/test_lib.sh"
take_binaries "$@"

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: mounting an exFAT image takes root"; exit 77; }
for program in mount.exfat-fuse mkfs.exfat losetup fusermount; do
  command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
done
[ -c /dev/fuse ] || skip "there is no /dev/fuse"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quivant-exfat-names-XXXXXX") || fatal "cannot make a temporary directory"
mnt=$tmp/mnt
loop=
cleanup() {
  cd /
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$mnt" || fatal "cannot make $mnt"
truncate -s 32M "$tmp/image" && mkfs.exfat "$tmp/image" >/dev/null 2>&1 || fatal "cannot make an exFAT image"
loop=$(losetup -f --show "$tmp/image" 2>/dev/null) || skip "no loop device can be had"
mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || skip "exfat-fuse cannot mount here"
mountpoint -q "$mnt" || skip "exfat-fuse did not mount"

mkdir "$mnt/sub" "$mnt/s"$'\xc3\xbc'"b" || fatal "cannot make the directories on the exFAT"
"$WPGEN" --seed 34 500 "$tmp/db.sys" >/dev/null || fatal "wpgen failed"
# The mount must really give two spellings two inodes, or the test proves
# nothing that ext4 does not.
cp "$tmp/db.sys" "$mnt/hroute.fbb"
[ "$(stat -c %i "$mnt/hroute.fbb")" != "$(stat -c %i "$mnt/HROUTE.FBB")" ] ||
  skip "this exFAT gives both spellings one inode"

# directory to run in | database as typed | stored name | switch | work file
# named (s\xc3\xbcb is "süb", S\xc3\x9cB "SÜB": exFAT folds them, and gives
# each its own inode)
cases=(
  ".|hroute.fbb|hroute.fbb|/H|HROUTE.FBB"
  ".|./hroute.fbb|hroute.fbb|/H|HROUTE.FBB"
  ".|./HROUTE.FBB|hroute.fbb|/H|HROUTE.FBB"
  ".|$mnt/hroute.fbb|hroute.fbb|/H|HROUTE.FBB"
  "sub|../sub/hroute.fbb|sub/hroute.fbb|/H|HROUTE.FBB"
  "sub|../SUB/Hroute.fbb|sub/hroute.fbb|/H|HROUTE.FBB"
  "s"$'\xc3\xbc'"b|../S"$'\xc3\x9c'"B/hroute.fbb|s"$'\xc3\xbc'"b/hroute.fbb|/H|HROUTE.FBB"
  "s"$'\xc3\xbc'"b|$mnt/S"$'\xc3\x9c'"B/HROUTE.FBB|s"$'\xc3\xbc'"b/hroute.fbb|/H|HROUTE.FBB"
  ".|./WP.w00|wp.w00||./wp.W00"
  ".|Wp.Del|wp.del||wp.DEL"
)
for c in "${cases[@]}"; do
  IFS='|' read -r dir typed stored switch clash <<<"$c"
  find "$mnt" -type f -delete
  cp "$tmp/db.sys" "$mnt/$stored"
  out=$(cd "$mnt/$dir" && timeout 60 "$QUIVANT" $switch "$typed" 2>&1)
  code=$?
  out=$(printf '%s' "$out" | tr -d '\r')
  expected=$(printf '*** ERROR 8: Database name clashes with a work file.\n             %s' "$clash")
  [ "$code" -eq 8 ] || fail "$typed in $dir: exit $code, not 8"
  [[ $out == *"$expected" ]] || fail "$typed in $dir: the console ends $(printf '%s' "$out" | tail -2)"
  cmp -s "$tmp/db.sys" "$mnt/$stored" || fail "$typed in $dir: the database changed"
  left=$(find "$mnt" -type f | wc -l)
  [ "$left" -eq 1 ] || fail "$typed in $dir: $left files on the exFAT, not the database alone"
done

if [ "$failures" -gt 0 ]; then
  echo "FAILED: $failures"
  exit 1
fi
echo "PASSED"
