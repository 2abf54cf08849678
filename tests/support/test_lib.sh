# Shared by the shell tests that run the real program beside other programs:
# sourced, never run. Each test counts its failures in `failures`.

# A path as given, made absolute against the current directory.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac; }

# The program and wpgen a test is given as its first two arguments, made
# absolute, in QUIVANT and WPGEN; a usage error where they are missing.
take_binaries() {
  if [ $# -lt 2 ]; then
    echo "usage: bash $0 QUIVANT_BINARY WPGEN_BINARY" >&2
    exit 1
  fi
  QUIVANT=$(absolute "$1")
  WPGEN=$(absolute "$2")
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# A failure after which the test cannot go on (an EXIT trap still cleans up).
fatal() {
  echo "FAIL: $*"
  echo "FAILED"
  exit 1
}
# What the test needs is not there: skipped (77), or, where it must run
# (QUIVANT_FBB_REQUIRED=1, as CI sets on amd64), a failure.
skip() {
  if [ "${QUIVANT_FBB_REQUIRED:-}" = 1 ]; then
    echo "FAIL: $* (QUIVANT_FBB_REQUIRED=1: this test must run here)"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

# The directories of a board tree: ROOT/etc with its language directory,
# ROOT/var with those the package's supervisor checks and the board uses.
make_board_dirs() {
  local root=$1 n
  mkdir -p "$root/etc/lang" "$root/var/wp" "$root/var/oldmail" "$root/var/log" "$root/var/sat" \
           "$root/var/docs" "$root/var/fbbdos/yapp" || fatal "cannot make a board tree in $root"
  for n in 0 1 2 3 4 5 6 7 8 9; do
    mkdir -p "$root/var/mail/mail$n" "$root/var/binmail/mail$n" || fatal "cannot make a board tree in $root"
  done
}
