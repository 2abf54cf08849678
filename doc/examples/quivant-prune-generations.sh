#!/bin/sh
# quivant-prune-generations.sh BASE N
#
# Keeps the newest N backup generations of a White Pages database and removes
# the older ones. QUIVANT keeps up to 256 generations, BASE.W00 (the newest)
# to BASE.WFF (the oldest), each the size of the database; N=7 keeps
# BASE.W00 to BASE.W06. BASE is the database path without its extension:
#
#   sh quivant-prune-generations.sh /var/ax25/fbb/wp/wp 7
#
# Only regular files named exactly BASE.W00 ... BASE.WFF are removed; any
# other name there (a directory, a FIFO, a symbolic link) is skipped and
# named on standard error, and the rest are removed all the same: the exit
# code is then 1. Run it after quivant, e.g. at the end of the nightly job.
set -u

usage="usage: $0 BASE N   (keeps the newest N generations, N from 0 to 256)"
if [ $# -ne 2 ]; then
  echo "$usage" >&2
  exit 2
fi
base=$1
keep=$2
case $keep in
  '' | *[!0-9]*) echo "$usage" >&2; exit 2 ;;
esac
keep=${keep#"${keep%%[!0]*}"}   # without leading zeros: 07 is 7, not octal
keep=${keep:-0}
case $keep in
  ????*) echo "$usage" >&2; exit 2 ;;
esac
if [ "$keep" -gt 256 ]; then
  echo "$usage" >&2
  exit 2
fi

status=0
i=$keep
while [ "$i" -le 255 ]; do
  name=$(printf '%s.W%02X' "$base" "$i")
  if [ -L "$name" ] || { [ -e "$name" ] && [ ! -f "$name" ]; }; then
    echo "$0: skipped $name: not a regular file" >&2
    status=1
  elif [ -e "$name" ] && ! rm -f -- "$name"; then
    status=1
  fi
  i=$((i + 1))
done
exit "$status"
