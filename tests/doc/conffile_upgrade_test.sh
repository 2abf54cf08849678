#!/bin/sh
# The Debian package keeps the sysop's edit of the hook's settings across an
# upgrade: /etc/default/quivant is a conffile. The package is built from the
# build directory into a scratch directory and installed twice with dpkg
# into a scratch root of its own (--root, with a dpkg database of its own),
# the settings edited in between; the host's own dpkg database and /etc are
# never touched.
#
# usage: sh conffile_upgrade_test.sh BUILD_DIR
# Exit 0 when it holds, 1 when not, 77 (skipped) without dpkg or cpack.
set -eu
build=$(cd "$1" && pwd)
for tool in dpkg dpkg-deb cpack; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: no $tool"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quivant-conffile.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$(ls "$work"/package/quivant_*.deb)
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/default/quivant ] ||
  fail "the package's conffiles is not /etc/default/quivant alone"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
install_package() {
  # The scratch root has none of the package's libraries, and needs no
  # maintainer script run: --force-depends; as another user, --force-not-root.
  dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --force-confold -i "$deb" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
}
settings=$root/etc/default/quivant
hook=$root/usr/share/quivant/fbb/30_quivant
install_package
grep -qx 'keep=30' "$settings" 2>/dev/null || fail "the installed settings do not say keep=30"
grep -qxF "SETTINGS='/etc/default/quivant'" "$hook" 2>/dev/null || fail "the installed hook does not read /etc/default/quivant"
sed -i 's/^keep=30$/keep=100/' "$settings"
install_package
grep -qx 'keep=100' "$settings" || fail "the upgrade did not keep the edited keep=100: $(grep '^keep' "$settings")"
[ -x "$hook" ] || fail "the upgrade left no hook"
# Removed but not purged, the settings stay too, as for any conffile.
dpkg --root="$root" --force-not-root --force-script-chrootless -r quivant >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed"
grep -qx 'keep=100' "$settings" 2>/dev/null || fail "dpkg -r did not keep the settings"
[ -e "$hook" ] && fail "dpkg -r left the hook"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "an upgrade keeps the edited settings"
