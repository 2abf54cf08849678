#!/bin/sh
# Runs a test command in PID and mount namespaces of its own, with a /proc
# of its own, where they can be had (root): the program's board and writer
# checks, which look at every process of the machine, then see only the
# processes the test makes, and no board or writer of the host, or of
# another test beside it, changes its outcome. Elsewhere the command runs as
# it is. Its exit code (77 for a skip among them) is the command's.
#
#   sh tests/support/own_pids.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" = 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child "$@"
fi
exec "$@"
