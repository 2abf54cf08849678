# Shared by the shell tests that run the real program beside other programs:
# sourced, never run. Each test counts its failures in `failures`.

# A path as given, made absolute against the current directory.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac; }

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
